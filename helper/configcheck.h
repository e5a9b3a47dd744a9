#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What the helper accepts as an engine configuration: exactly the shape the app writes in TUN mode.
// Every key and type is on an allow-list, the DNS section is the app's whole, and no text (key or value)
// holds a control character; paths are never taken from the input but set here, to the helper's runtime
// folder and the installed rule sets.
struct CheckedConfig {
    QJsonObject config;
};

std::optional<CheckedConfig> checkTunConfig(const QByteArray& json, const QString& runtimeDir,
                                            const QString& rulesDir, QString* error);
