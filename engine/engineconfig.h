#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// What the stand-in engine needs from a configuration file: the selectors it can switch and where its
// controller listens.
struct EngineConfig {
    struct Selector {
        QStringList members;
        QString now;
    };

    QHash<QString, Selector> selectors;
    QStringList inboundTypes;
    QString controllerHost;
    quint16 controllerPort = 0;
    bool hasController = false;
    QString secret;

    // Checks the document the way the engine would before starting; on failure returns nothing and
    // sets `error`.
    static std::optional<EngineConfig> parse(const QByteArray& json, QString* error);
};
