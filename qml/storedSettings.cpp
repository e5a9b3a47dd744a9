/*
 * Reads and writes single settings by joining an optional group and a key into one path, then
 * passing it to the settings file that the current file name selects.
 */
#include "storedSettings.h"

#include "settingsFile.h"

#include <QJSValue>

StoredSettings::StoredSettings(QObject* parent)
    : QObject(parent) {}

void StoredSettings::setFileName(const QString& fileName) {
    if (fileName == m_fileName)
        return;
    m_fileName = fileName;
    emit fileNameChanged();
}

void StoredSettings::setCategory(const QString& category) {
    if (category == m_category)
        return;
    m_category = category;
    emit categoryChanged();
}

// Category "window" and key "width" give "window/width"; an empty category gives plain "width",
// with no leading slash to open an unnamed group.
QString StoredSettings::fullKey(const QString& key) const {
    return m_category.isEmpty() ? key : m_category + QLatin1Char('/') + key;
}

QVariant StoredSettings::value(const QString& key, const QVariant& fallback) const {
    return SettingsFile::at(m_fileName).value(fullKey(key), fallback);
}

void StoredSettings::setValue(const QString& key, const QVariant& value) {
    // A script value would reach the file as a QJSValue, which QSettings cannot write.
    const QVariant plain =
        value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
    SettingsFile::at(m_fileName).setValue(fullKey(key), plain);
}
