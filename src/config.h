#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The mixed proxy's port on 127.0.0.1: other programs are pointed at it, so it stays fixed.
inline constexpr quint16 kMixedProxyPort = 1080;

// The whole engine configuration, over configuredRuleSetFiles(); an empty object when `tags` is empty.
QJsonObject buildConfig(const QJsonArray& outbounds, const QList<QString>& tags,
                        const QString& controllerAddress, const QString& secret, const QString& selectorTag,
                        bool tunEnabled, const QString& defaultTag);
// The same over the rule set files found already (configuredRuleSetFiles): it touches no file, so the
// panel reader may build a plan's configuration.
QJsonObject buildConfig(const QJsonArray& outbounds, const QList<QString>& tags,
                        const QString& controllerAddress, const QString& secret, const QString& selectorTag,
                        bool tunEnabled, const QString& defaultTag, const QStringList& ruleSetFiles);
// The rule set files a configuration names, the bundled ones written out of the program's copies first
// (on the disk writer, the one thread that writes them: another thread waits for it, so never call this
// on one that draws a window). In TUN mode only the bundled ones: the helper reads its own copies and
// refuses other tags.
QStringList configuredRuleSetFiles(bool tunEnabled);

QJsonArray createOutbounds(const QJsonArray& outbounds, const QList<QString>& tags,
                           const QString& selectorTag, const QString& defaultTag);
QJsonObject createSelector(const QList<QString>& tags, const QString& selectorTag, const QString& defaultTag);
QJsonObject createDirect();
QJsonObject createTun();
QJsonObject createMixedProxy();
QJsonObject createLog();
QJsonArray createInbounds(bool tunEnabled);

// In TUN mode both name only the bundled rule sets: the helper reads its own copies and refuses other tags.
QJsonObject createDNS(bool tunEnabled = false);
QJsonObject createRoute(const QString& selectorTag, bool tunEnabled = false);
QJsonObject createExperimental(const QString& controllerAddress, const QString& secret);

// After the engine refused to start: rule sets of the data folder's rules/ that its error text names as
// damaged are left out of `config` (with a line in the log), bar the bundled ones, which are written
// again from the program's copy. True when that changed anything, so a start may be tried again;
// `writeFailure`, if given, gets the bundled rule set that could not be written again, and why.
bool leaveOutDamagedRuleSets(QJsonObject& config, const QString& engineError, QString* writeFailure = nullptr);

// A loopback address with a port that is free now (from 1024, as the TUN helper requires), picked anew
// for each engine start: a fixed port would let any local user who listens there first block every
// connect.
QString freeControllerAddress();
// The configuration with its controller (when it has one) moved to `address`.
QJsonObject withControllerAddress(QJsonObject config, const QString& address);
// True when something else listens on 127.0.0.1 at `port`.
bool loopbackPortInUse(quint16 port);
