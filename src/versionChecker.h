#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The minimum-version gate: the app may be used only once the remote version file has been read and
// names this version or an older one as the minimum.
class VersionChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool checked READ checked NOTIFY checkedChanged)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY updateRequiredChanged)
    Q_PROPERTY(bool canUseApp READ canUseApp NOTIFY canUseAppChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString minimumVersion READ minimumVersion NOTIFY minimumVersionChanged)
    Q_PROPERTY(QString updateUrl READ updateUrl NOTIFY updateUrlChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    static VersionChecker* getInstance();

    bool isChecking() const { return m_isChecking; }
    bool checked() const { return m_checked; }
    bool updateRequired() const { return m_updateRequired; }
    bool canUseApp() const { return m_checked && !m_isChecking && !m_updateRequired; }
    QString currentVersion() const;
    QString minimumVersion() const { return m_minimumVersion; }
    QString updateUrl() const { return m_updateUrl; }
    QString errorMessage() const { return m_errorMessage; }

    static bool parseVersion(const QString& version, QList<int>& parts);
    static int compareVersions(const QString& lhs, const QString& rhs);

    // What a version file says: the minimum version and the update address, or why it is unusable.
    struct VersionFile {
        QString minimumVersion;
        QString updateUrl;
        QString error; // empty when the file is usable
    };
    static VersionFile readVersionFile(const QByteArray& body);

public Q_SLOTS:
    void checkMinimumSupportedVersion();
    void exitApplication() const;

Q_SIGNALS:
    void isCheckingChanged();
    void checkedChanged();
    void updateRequiredChanged();
    void canUseAppChanged();
    void minimumVersionChanged();
    void updateUrlChanged();
    void errorMessageChanged();

private:
    VersionChecker() = default;

    void setIsChecking(bool value);
    void setChecked(bool value);
    void setUpdateRequired(bool value);
    void setMinimumVersion(const QString& value);
    void setUpdateUrl(const QString& value);
    void setErrorMessage(const QString& value);
    void setFlag(bool& field, bool value, void (VersionChecker::*changed)());
    void finishWithError(const QString& message);
    void applyVersionFile(const VersionFile& file);

    bool m_isChecking = false;
    bool m_checked = false;
    bool m_updateRequired = false;
    QString m_minimumVersion;
    QString m_updateUrl;
    QString m_errorMessage;
};
