/*
 * Builds the engine's JSON configuration section by section and trims it when the engine refuses
 * to start over a damaged rule set. buildConfig() first gets the list of rule set paths, which has
 * the bundled files checked and written to the rules folder. It then derives both the DNS and the
 * route section from that one list, so their tags agree. leaveOutDamagedRuleSets() works later on
 * a finished configuration, matching its paths against the engine's error text. The functions keep
 * no state in memory between calls; what they share is the rules folder on disk, written only on
 * the disk writer's thread.
 */
#include "config.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTcpServer>

#include "diskWriter.h"
#include "engineDns.h"
#include "ownerOnly.h"
#include "tunInbound.h"
#include "utils.h"
#include "wholeFile.h"

#include <exception>

namespace {

QString appDataLocation() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The data folder holds the engine configuration and the node list: folders made here are owner-only.
void makeOwnerOnlyDir(const QString& path) {
    // A folder that exists already keeps the permissions it has; only one made below is narrowed.
    if (QDir(path).exists())
        return;
    // mkdir() makes a single level, so the data folder has to be there first. If that throws, the
    // caller simply goes on, and each write that fails is reported there.
    try {
        ensureAppDataDir();
    } catch (const std::exception&) {
        return;
    }
    if (QDir().mkdir(path))
        QFile::setPermissions(path, OwnerOnlyFolder);
}

QString rulesFolder() {
    return appDataLocation() + QStringLiteral("/rules");
}

// Both fields can be set after one run: `rewrote` tells that at least one file was written, even
// if another failed.
struct Extracted {
    bool rewrote = false;
    QString failure; // the first rule set that could not be written, and why
};

// On the disk writer. A shipped rule set that differs from the program's copy (cut short, damaged, from an
// older version) is written again: the engine would fail on it at every connect. Other files there stay
// as they are; one that cannot be written stays as it was.
Extracted writeOutRuleSets(const QString& rulesDir) {
    makeOwnerOnlyDir(rulesDir);
    Extracted result;
    const QStringList names = QDir(QStringLiteral(":/rules")).entryList(QDir::Files);
    for (const QString& name : names) {
        const QString target = rulesDir + QLatin1Char('/') + name;
        QFile bundled(QStringLiteral(":/rules/") + name);
        if (!bundled.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = bundled.readAll();
        QFile current(target);
        // The sizes are compared first, so a file of another length is never read. A missing file
        // has size 0 and fails to open, so even an empty bundled file would be written when
        // absent.
        if (current.size() == content.size() && current.open(QIODevice::ReadOnly) &&
            current.readAll() == content)
            continue;
        // Lets go of the handle before the same path is written; closing a file that never opened
        // does no harm.
        current.close();
        const QString failure = writeWholeFile(target, content, OwnerOnlyFile);
        if (!failure.isEmpty()) {
            qWarning().noquote() << "[Config] Could not write the rule set" << target << ":" << failure;
            if (result.failure.isEmpty())
                result.failure = target + QStringLiteral(": ") + failure;
            // One failure does not stop the rest: the remaining rule sets are still checked and
            // written.
            continue;
        }
        result.rewrote = true;
    }
    return result;
}

// The bundled rule sets written out. Only the disk writer writes them: another thread has it done there
// and waits for it (never a thread that draws a window).
Extracted extractRuleSets() {
    const QString rulesDir = rulesFolder();
    // Posting from the writer's own thread and then waiting would block for good, since the job
    // could not start until acquire() returned.
    if (DiskWriter::onWriterThread())
        return writeOutRuleSets(rulesDir);
    Extracted result;
    QSemaphore done;
    // The job may hold references to these locals because this frame stays blocked in acquire()
    // until release(), which comes after `result` is set.
    DiskWriter::post([&result, &done, &rulesDir] {
        result = writeOutRuleSets(rulesDir);
        done.release();
    });
    done.acquire();
    return result;
}

// The rules without references to the left-out tags; a rule that named only those goes.
QJsonArray withoutRuleSets(const QJsonArray& rules, const QStringList& tags) {
    QJsonArray result;
    for (const QJsonValue& value : rules) {
        QJsonObject rule = value.toObject();
        // With `tags` holding geosite-a, a rule over [geosite-a, geosite-b] keeps [geosite-b], a
        // rule over [geosite-a] alone is dropped, and a rule without "rule_set" passes unchanged.
        // The value has to be an array: toArray() gives an empty one for a plain string, and the
        // rule would go.
        if (rule.contains(QLatin1String("rule_set"))) {
            QJsonArray kept;
            for (const QJsonValue& tag : rule.value(QLatin1String("rule_set")).toArray())
                if (!tags.contains(tag.toString()))
                    kept.append(tag);
            if (kept.isEmpty())
                continue;
            rule.insert(QStringLiteral("rule_set"), kept);
        }
        result.append(rule);
    }
    return result;
}

// Sorted by name regardless of case, so the same files give the same order in the configuration
// each time. A folder that does not exist gives an empty list.
QFileInfoList listRuleSets(const QString& rulesDir) {
    return QDir(rulesDir).entryInfoList({QStringLiteral("*.srs")}, QDir::Files,
                                        QDir::Name | QDir::IgnoreCase);
}

// The rule sets a configuration names. The TUN helper's engine reads only its own copies of the bundled
// ones and refuses any other tag, so in TUN mode the others are left out rather than failing the connect.
QFileInfoList configuredRuleSets(bool tunEnabled, bool report) {
    // The outcome is not needed here: failures are logged where they happen, and the listing below
    // takes whatever is on disk, including an older copy that could not be replaced.
    extractRuleSets();
    QFileInfoList files = listRuleSets(rulesFolder());
    if (!tunEnabled)
        return files;
    const QStringList bundled = QDir(QStringLiteral(":/rules")).entryList(QDir::Files);
    QFileInfoList kept;
    for (const QFileInfo& file : std::as_const(files)) {
        // Compared by file name alone, which is enough because the listing covers just the rules
        // folder. `report` lets createDNS() ask for the same list without logging the left-out
        // files.
        if (bundled.contains(file.fileName()))
            kept.append(file);
        else if (report)
            qInfo().noquote() << "[Config] The rule set" << file.filePath()
                              << "is left out in TUN mode: the helper uses only the bundled ones";
    }
    return kept;
}

QStringList pathsOf(const QFileInfoList& files) {
    QStringList paths;
    for (const QFileInfo& file : files)
        paths.append(file.filePath());
    return paths;
}

// Declared ahead because buildConfig() and the create functions use them before their definitions
// further down.
QJsonObject dnsFor(const QStringList& ruleSetFiles);
QJsonObject routeFor(const QString& selectorTag, const QStringList& ruleSetFiles);

} // namespace

QJsonObject buildConfig(const QJsonArray& outbounds, const QList<QString>& tags,
                        const QString& controllerAddress, const QString& secret, const QString& selectorTag,
                        bool tunEnabled, const QString& defaultTag) {
    // Checked before the rule sets are asked for, so an empty node list costs no disk work and no
    // wait for the writer thread.
    if (tags.isEmpty()) {
        qDebug() << "No valid configurations found";
        return {};
    }
    return buildConfig(outbounds, tags, controllerAddress, secret, selectorTag, tunEnabled, defaultTag,
                       configuredRuleSetFiles(tunEnabled));
}

QJsonObject buildConfig(const QJsonArray& outbounds, const QList<QString>& tags,
                        const QString& controllerAddress, const QString& secret, const QString& selectorTag,
                        bool tunEnabled, const QString& defaultTag, const QStringList& ruleSetFiles) {
    // Tested here too, since callers that already have the rule set files come in directly.
    if (tags.isEmpty()) {
        qDebug() << "No valid configurations found";
        return {};
    }
    QJsonObject config;
    config.insert("outbounds", createOutbounds(outbounds, tags, selectorTag, defaultTag));
    config.insert("log", createLog());
    config.insert("dns", dnsFor(ruleSetFiles));
    config.insert("inbounds", createInbounds(tunEnabled));
    config.insert("route", routeFor(selectorTag, ruleSetFiles));
    config.insert("experimental", createExperimental(controllerAddress, secret));
    return config;
}

// Keeps one outbound per tag: a later one replaces the earlier one in its place. Tags a, b, a with
// the selector s give a (the second), b, s, direct. Outbounds without a tag share the empty key,
// so the last of them stays.
QJsonArray createOutbounds(const QJsonArray& outbounds, const QList<QString>& tags,
                           const QString& selectorTag, const QString& defaultTag) {
    QJsonArray result;
    QHash<QString, qsizetype> positions;
    positions.reserve(outbounds.size() + 2);
    const auto add = [&result, &positions](const QJsonObject& candidate) {
        const QString tag = candidate.value(QLatin1String("tag")).toString();
        const auto known = positions.constFind(tag);
        if (known != positions.cend()) {
            // The stored index stays right because `result` only grows or has an entry replaced;
            // nothing is removed from it.
            result.replace(*known, candidate);
            return;
        }
        positions.insert(tag, result.size());
        result.append(candidate);
    };
    for (const QJsonValue& outbound : outbounds)
        add(outbound.toObject());
    // These come after the given outbounds so that they win: a node that carries the selector's
    // tag or "direct" is replaced, and the route rules reach the intended outbound.
    add(createSelector(tags, selectorTag, defaultTag));
    add(createDirect());
    return result;
}

QJsonObject createSelector(const QList<QString>& tags, const QString& selectorTag,
                           const QString& defaultTag) {
    QJsonObject selector{{"type", "selector"},
                         {"tag", selectorTag},
                         {"outbounds", QJsonArray::fromStringList(tags)},
                         {"interrupt_exist_connections", true}};
    // A default that is not among `tags`, such as a node since removed, would name something the
    // selector does not offer, so the key is left out.
    if (tags.contains(defaultTag))
        selector.insert("default", defaultTag);
    return selector;
}

// The tag is named by the rules in routeFor(); changing it here means changing it there.
QJsonObject createDirect() {
    return {{"type", "direct"}, {"tag", "direct"}};
}

QJsonObject createTun() {
    return {{"type", "tun"},
            {"tag", "tun-in"},
            {"address", tunAddresses()},
            {"auto_route", true},
            {"strict_route", true},
            {"sniff", true},
            {"stack", "gvisor"},
            {"mtu", 1500},
            {"interface_name", kTunInterfaceName}};
}

QJsonObject createMixedProxy() {
    // Loopback only: the proxy has no authentication, so it must not be reachable from the network.
    return {{"type", "mixed"},
            {"tag", "mixed-in"},
            {"listen", "127.0.0.1"},
            {"listen_port", kMixedProxyPort},
            {"sniff", true}};
}

QJsonObject createLog() {
    return {{"level", "info"}, {"timestamp", true}};
}

// The array has exactly one inbound: the TUN interface or the loopback proxy, never both.
QJsonArray createInbounds(bool tunEnabled) {
    return {tunEnabled ? createTun() : createMixedProxy()};
}

// Not a plain builder: it checks the rule sets on disk and may wait for the writer thread, as
// createRoute() does.
QJsonObject createDNS(bool tunEnabled) {
    return dnsFor(pathsOf(configuredRuleSets(tunEnabled, false)));
}

QJsonObject createRoute(const QString& selectorTag, bool tunEnabled) {
    return routeFor(selectorTag, configuredRuleSetFiles(tunEnabled));
}

QStringList configuredRuleSetFiles(bool tunEnabled) {
    return pathsOf(configuredRuleSets(tunEnabled, true));
}

namespace {

QJsonObject dnsFor(const QStringList& ruleSetFiles) {
    QStringList tags;
    // completeBaseName() drops just the last suffix: geosite-a.b.srs gives geosite-a.b. routeFor()
    // must derive its tags the same way, or the DNS rules would name rule sets that the route
    // section does not define.
    for (const QString& path : ruleSetFiles)
        tags.append(QFileInfo(path).completeBaseName());
    return engineDns(tags);
}

QJsonObject routeFor(const QString& selectorTag, const QStringList& ruleSetFiles) {
    QJsonArray ruleSets;
    QJsonArray siteTags;
    QJsonArray addressTags;
    for (const QString& path : ruleSetFiles) {
        const QFileInfo file(path);
        const QString tag = file.completeBaseName();
        ruleSets.append(QJsonObject{{"tag", tag},
                                    {"type", "local"},
                                    {"format", "binary"},
                                    {"path", file.filePath()}});
        // The prefix decides which direct rule a rule set joins. One with neither prefix is still
        // declared under "rule_set", but no route rule made here uses it.
        if (tag.startsWith(QLatin1String("geosite-")))
            siteTags.append(tag);
        else if (tag.startsWith(QLatin1String("geoip-")))
            addressTags.append(tag);
    }

    // The order matters: DNS comes first, so a query to a resolver on a private address meets the
    // hijack before the private-address rule sends it out directly.
    QJsonArray rules{QJsonObject{{"protocol", "dns"}, {"action", "hijack-dns"}},
                     QJsonObject{{"ip_is_private", true}, {"outbound", "direct"}}};
    if (!siteTags.isEmpty())
        rules.append(QJsonObject{{"rule_set", siteTags}, {"outbound", "direct"}});
    if (!addressTags.isEmpty())
        rules.append(QJsonObject{{"rule_set", addressTags}, {"outbound", "direct"}});

    QJsonObject route;
    if (!ruleSets.isEmpty())
        route.insert("rule_set", ruleSets);
    route.insert("rules", rules);
    // Traffic that no rule above matched goes to the selector, that is, to the chosen node.
    route.insert("final", selectorTag);
    route.insert("auto_detect_interface", true);
    return route;
}

} // namespace

QJsonObject createExperimental(const QString& controllerAddress, const QString& secret) {
    QJsonObject experimental{
        {"cache_file", QJsonObject{{"enabled", true},
                                   {"path", appDataLocation() + QStringLiteral("/cache.db")},
                                   {"store_fakeip", true}}}};
    // Without an address there is no controller entry at all, and withControllerAddress() then
    // leaves the configuration as it is.
    if (!controllerAddress.isEmpty())
        experimental.insert("clash_api",
                            QJsonObject{{"external_controller", controllerAddress}, {"secret", secret}});
    return experimental;
}

bool leaveOutDamagedRuleSets(QJsonObject& config, const QString& engineError, QString* writeFailure) {
    const QString rulesDir = rulesFolder();
    const QStringList bundled = QDir(QStringLiteral(":/rules")).entryList(QDir::Files);
    QJsonObject route = config.value(QLatin1String("route")).toObject();
    QJsonArray kept;
    QStringList leftOut;
    bool bundledNamed = false;
    for (const QJsonValue& value : route.value(QLatin1String("rule_set")).toArray()) {
        const QString path = value.toObject().value(QLatin1String("path")).toString();
        // The engine's words for a file it refuses (one line each).
        const QString marker = QStringLiteral("rule set ") + path + QStringLiteral(": ");
        // For the path /d/rules/x.srs the search is for "rule set /d/rules/x.srs: ". The closing
        // colon keeps it from matching a longer path that begins the same way. An entry without a
        // path is never searched for, so it is kept.
        const qsizetype at = path.isEmpty() ? -1 : engineError.indexOf(marker);
        const QFileInfo file(path);
        // An entry stays if the error does not name it or if it is a bundled file in the rules
        // folder. A file elsewhere that merely shares a bundled name counts as foreign and can be
        // left out.
        if (at < 0 || (file.absolutePath() == rulesDir && bundled.contains(file.fileName()))) {
            bundledNamed = bundledNamed || at >= 0;
            kept.append(value);
            continue;
        }
        const qsizetype from = at + marker.size();
        const qsizetype end = engineError.indexOf(QLatin1Char('\n'), from);
        // The reason runs to the end of its line; without a newline, the length -1 makes mid()
        // take the rest of the text.
        qWarning().noquote() << "[Config] The rule set" << path
                             << "is damaged and left out of the configuration:"
                             << engineError.mid(from, end < 0 ? -1 : end - from);
        leftOut.append(value.toObject().value(QLatin1String("tag")).toString());
    }
    bool rewrote = false;
    // Done once after the loop, however many bundled files were named, since one pass checks them
    // all. `writeFailure` is touched only here and becomes empty when every write worked.
    if (bundledNamed) {
        const Extracted extracted = extractRuleSets();
        rewrote = extracted.rewrote;
        if (writeFailure)
            *writeFailure = extracted.failure;
    }
    // With nothing left out, only a real rewrite counts as a change. If the bundled files already
    // matched, this is false, so a caller that retries on true does not repeat the same start.
    if (leftOut.isEmpty())
        return rewrote;
    // Keeps the shape routeFor() gives: no "rule_set" key rather than an empty array.
    if (kept.isEmpty())
        route.remove(QStringLiteral("rule_set"));
    else
        route.insert(QStringLiteral("rule_set"), kept);
    // The rules must lose the tags along with the definitions, here and in the DNS section, or
    // they would refer to rule sets that are gone. The JSON objects are copies, so each changed
    // section is put back into `config`.
    route.insert(QStringLiteral("rules"), withoutRuleSets(route.value(QLatin1String("rules")).toArray(), leftOut));
    config.insert(QStringLiteral("route"), route);
    QJsonObject dns = config.value(QLatin1String("dns")).toObject();
    if (dns.contains(QLatin1String("rules"))) {
        dns.insert(QStringLiteral("rules"), withoutRuleSets(dns.value(QLatin1String("rules")).toArray(), leftOut));
        config.insert(QStringLiteral("dns"), dns);
    }
    return true;
}

QString freeControllerAddress() {
    // The port is free once the probe closes; the caller starts again with another pick should anyone
    // take it in between.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QTcpServer probe;
        // Port 0 lets the system pick a free one. If even that fails, further attempts are
        // pointless and the fixed address below is used.
        if (!probe.listen(QHostAddress::LocalHost, 0))
            break;
        // A lower port is discarded and another pick made, up to eight in all. Returning destroys
        // the probe, which frees the port for the engine.
        if (probe.serverPort() >= 1024)
            return QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    }
    qWarning().noquote() << "[Config] No free loopback port for the engine controller";
    return QStringLiteral("127.0.0.1:9090");
}

// Works on its own copy and writes the nested objects back from the inside out; the secret beside
// the address is kept.
QJsonObject withControllerAddress(QJsonObject config, const QString& address) {
    QJsonObject experimental = config.value(QLatin1String("experimental")).toObject();
    QJsonObject controller = experimental.value(QLatin1String("clash_api")).toObject();
    if (controller.isEmpty())
        return config;
    controller.insert(QStringLiteral("external_controller"), address);
    experimental.insert(QStringLiteral("clash_api"), controller);
    config.insert(QStringLiteral("experimental"), experimental);
    return config;
}

// Only an address already in use counts. A port that cannot be bound for another reason, such as
// missing rights, gives false. The probe closes on return, so the answer holds for that moment
// only.
bool loopbackPortInUse(quint16 port) {
    QTcpServer probe;
    return !probe.listen(QHostAddress::LocalHost, port) &&
           probe.serverError() == QAbstractSocket::AddressInUseError;
}
