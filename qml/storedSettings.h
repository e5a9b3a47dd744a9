#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// A group of a settings file for the window: read from the copy the process holds, written through the disk
// writer (settingsFile.h), so the window never waits on the disk for a setting.
class StoredSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The INI file's path; empty for the platform's default settings store of the application.
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    // The group the keys live in; empty for the top level.
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)

public:
    explicit StoredSettings(QObject* parent = nullptr);

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName);
    QString category() const { return m_category; }
    void setCategory(const QString& category);

    Q_INVOKABLE QVariant value(const QString& key, const QVariant& fallback = {}) const;
    Q_INVOKABLE void setValue(const QString& key, const QVariant& value);

signals:
    void fileNameChanged();
    void categoryChanged();

private:
    QString fullKey(const QString& key) const;

    QString m_fileName;
    QString m_category;
};
