#include "versionChecker.h"

#include "appconstants.h"
#include "buildconfig.h"
#include "networkHandler.h"
#include "utils.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

VersionChecker* VersionChecker::getInstance() {
    return AppScopedSingleton<VersionChecker>::instance([] { return new VersionChecker(); });
}

QString VersionChecker::currentVersion() const {
    return QString::fromLatin1(kAppVersion);
}

void VersionChecker::checkMinimumSupportedVersion() {
    if (m_isChecking)
        return;
    setChecked(false);
    setUpdateRequired(false);
    setMinimumVersion({});
    setUpdateUrl({});
    setErrorMessage({});
    setIsChecking(true);

    NetworkHandler::getDirectInstance()
        ->request()
        .url(QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)))
        .header("Accept", "application/json")
        .timeout(15000)
        .maxReplySize(ReplyLimit::VersionFile)
        .getRawAsync(
            this,
            [this](const QByteArray& body) {
                QJsonParseError error{};
                const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
                if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                    finishWithError(QStringLiteral("Invalid version response"));
                    return;
                }
                applyVersionResponse(doc.object());
            },
            [this](const NetworkError& error) { finishWithError(error.userMessage()); });
}

void VersionChecker::exitApplication() const {
    // exit(0) rather than quit(): quit() first asks the windows to close, and a window whose close
    // handler refuses (to hide to the tray, or to ask) would keep the app running.
    QCoreApplication::exit(0);
}

void VersionChecker::applyVersionResponse(const QJsonObject& response) {
    const QString minimum = response.value(QStringLiteral("min_version")).toString().trimmed();
    if (minimum.isEmpty()) {
        finishWithError(QStringLiteral("Version response is missing min_version"));
        return;
    }
    QList<int> parts;
    if (!parseVersion(minimum, parts)) {
        finishWithError(QStringLiteral("Version response has an invalid min_version"));
        return;
    }
    // The address is opened in the browser and used as the site's base: only a web address will do.
    const QString updateUrl = response.value(QStringLiteral("update_url")).toString().trimmed();
    const QUrl url(updateUrl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (updateUrl.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        finishWithError(QStringLiteral("Version response has an invalid update_url"));
        return;
    }
    setMinimumVersion(minimum);
    setUpdateUrl(updateUrl);
    setUpdateRequired(compareVersions(currentVersion(), m_minimumVersion) < 0);
    setChecked(true);
    setIsChecking(false);
}

void VersionChecker::finishWithError(const QString& message) {
    setErrorMessage(message);
    setMinimumVersion({});
    setUpdateUrl({});
    setUpdateRequired(true);
    setChecked(true);
    setIsChecking(false);
}

bool VersionChecker::parseVersion(const QString& version, QList<int>& parts) {
    QString text = version.trimmed();
    const qsizetype suffix = text.indexOf(QRegularExpression(QStringLiteral("[+-]")));
    if (suffix >= 0)
        text.truncate(suffix);
    parts.clear();
    for (const QString& piece : text.split(QLatin1Char('.'))) {
        if (piece.isEmpty())
            return false;
        bool ok = false;
        const int number = piece.toInt(&ok, 10);
        if (!ok || number < 0)
            return false;
        parts.append(number);
    }
    return !parts.isEmpty();
}

int VersionChecker::compareVersions(const QString& lhs, const QString& rhs) {
    QList<int> right;
    if (!parseVersion(rhs, right))
        return 0;
    QList<int> left;
    if (!parseVersion(lhs, left))
        return -1;
    const qsizetype length = std::max(left.size(), right.size());
    left.resize(length, 0);
    right.resize(length, 0);
    for (qsizetype i = 0; i < length; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

void VersionChecker::setFlag(bool& field, bool value, void (VersionChecker::*changed)()) {
    if (field == value)
        return;
    const bool couldUse = canUseApp();
    field = value;
    Q_EMIT(this->*changed)();
    if (canUseApp() != couldUse)
        Q_EMIT canUseAppChanged();
}

void VersionChecker::setIsChecking(bool value) {
    setFlag(m_isChecking, value, &VersionChecker::isCheckingChanged);
}

void VersionChecker::setChecked(bool value) {
    setFlag(m_checked, value, &VersionChecker::checkedChanged);
}

void VersionChecker::setUpdateRequired(bool value) {
    setFlag(m_updateRequired, value, &VersionChecker::updateRequiredChanged);
}

void VersionChecker::setMinimumVersion(const QString& value) {
    if (m_minimumVersion == value)
        return;
    m_minimumVersion = value;
    Q_EMIT minimumVersionChanged();
}

void VersionChecker::setUpdateUrl(const QString& value) {
    if (m_updateUrl == value)
        return;
    m_updateUrl = value;
    Q_EMIT updateUrlChanged();
}

void VersionChecker::setErrorMessage(const QString& value) {
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    Q_EMIT errorMessageChanged();
}
