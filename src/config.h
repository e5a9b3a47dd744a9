#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The whole engine configuration; an empty object when `tags` is empty.
QJsonObject buildConfig(const QJsonArray& outbounds, const QList<QString>& tags,
                        const QString& controllerAddress, const QString& secret, const QString& selectorTag,
                        bool tunEnabled, const QString& defaultTag);

QJsonArray createOutbounds(const QJsonArray& outbounds, const QList<QString>& tags,
                           const QString& selectorTag, const QString& defaultTag);
QJsonObject createSelector(const QList<QString>& tags, const QString& selectorTag, const QString& defaultTag);
QJsonObject createDirect();
QJsonObject createTun();
QJsonObject createMixedProxy();
QJsonObject createLog();
QJsonArray createInbounds(bool tunEnabled);

QJsonObject createDNS();
QJsonObject createRoute(const QString& selectorTag);
QJsonObject createExperimental(const QString& controllerAddress, const QString& secret);
