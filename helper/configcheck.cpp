/*
 * Decides whether a TUN configuration may go to the engine, and puts the helper's own file paths
 * into it. Small Check closures are combined into one tree by root(), which works as an allow
 * list: a key or value it does not name refuses the whole configuration, and the first refusal
 * supplies the error text. checkTunConfig() runs that tree first; the comparisons after it (DNS
 * section, control characters, nodes against listeners) span several fields and rely on the shapes
 * the tree has established. Only then are the paths replaced, in a copy of the document.
 */
#include "configcheck.h"

#include "controllerSecret.h"
#include "engineDns.h"
#include "pluginOptions.h"
#include "requestText.h"
#include "tunInbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

// A check of one JSON value; `where` names it in the error.
using Check = std::function<bool(const QJsonValue& value, const QString& where, QString* error)>;

// Returns false so that a check can be written as `condition || fail(...)`: the text is set only
// when the condition does not hold. `error` is written without a test, so callers must pass a real
// string.
bool fail(QString* error, const QString& text) {
    *error = text;
    return false;
}

// Accepts a text of any length, an empty one included; a field that needs more than that takes
// oneOf(), matching() or exactly() instead.
Check string() {
    return [](const QJsonValue& v, const QString& where, QString* error) {
        return v.isString() || fail(error, where + QStringLiteral(": not a text"));
    };
}

// The comparison covers the JSON type and, for a list, its items and their order. The expected
// value is captured by copy, so the check may outlive the caller's value.
Check exactly(const QJsonValue& expected) {
    return [expected](const QJsonValue& v, const QString& where, QString* error) {
        return v == expected || fail(error, where + QStringLiteral(": not the app's value"));
    };
}

Check oneOf(const QStringList& allowed) {
    return [allowed](const QJsonValue& v, const QString& where, QString* error) {
        // The type is tested as well because toString() turns any other kind of value into an
        // empty text. Case counts: "TUN" is not "tun".
        return (v.isString() && allowed.contains(v.toString())) ||
               fail(error, where + QStringLiteral(": value not allowed"));
    };
}

// The whole text matches; "$" alone would also let a trailing newline through.
Check matching(const char* pattern, const char* what) {
    // The expression is built once, when the check is made. `what` is kept as a bare pointer, so
    // it must outlive the check, as a string literal does.
    return [re = QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern))),
            what](const QJsonValue& v, const QString& where, QString* error) {
        return (v.isString() && re.match(v.toString()).hasMatch()) ||
               fail(error, where + QStringLiteral(": not ") + QLatin1String(what));
    };
}

Check boolean() {
    return [](const QJsonValue& v, const QString& where, QString* error) {
        return v.isBool() || fail(error, where + QStringLiteral(": not a boolean"));
    };
}

// Both bounds are included. With 1 and 65535, 443 passes, while 443.5, 65536 and the text "443"
// are refused.
Check integer(double low, double high) {
    return [low, high](const QJsonValue& v, const QString& where, QString* error) {
        const double d = v.toDouble(-1);
        // The range first: a double past qint64 has no conversion.
        return (v.isDouble() && d >= low && d <= high && d == std::trunc(d)) ||
               fail(error, where + QStringLiteral(": not a number in range"));
    };
}

// Stops at the first item that fails and adds its index to the place, so the third outbound is
// reported as config.outbounds[2]. An empty list passes unless allowEmpty is false.
Check arrayOf(Check item, bool allowEmpty = true) {
    return [item, allowEmpty](const QJsonValue& v, const QString& where, QString* error) {
        if (!v.isArray())
            return fail(error, where + QStringLiteral(": not a list"));
        const QJsonArray array = v.toArray();
        if (array.isEmpty() && !allowEmpty)
            return fail(error, where + QStringLiteral(": empty"));
        for (qsizetype i = 0; i < array.size(); ++i)
            if (!item(array[i], where + QStringLiteral("[%1]").arg(i), error))
                return false;
        return true;
    };
}

using Fields = std::map<QString, Check>;

// A field's check runs only when its key is present, so a field that must not be left out has to
// be in `required` too. A required key must also be in `fields`: otherwise an object would be
// refused both with it and without it.
Check object(Fields fields, QStringList required = {}) {
    return [fields = std::move(fields), required = std::move(required)](const QJsonValue& v, const QString& where,
                                                                        QString* error) {
        if (!v.isObject())
            return fail(error, where + QStringLiteral(": not an object"));
        const QJsonObject o = v.toObject();
        for (const QString& key : required)
            if (!o.contains(key))
                return fail(error, where + QStringLiteral(": missing ") + key);
        // Keys outside the list are refused, not skipped, so an engine option nobody has listed
        // here cannot pass through. A new option in the app's configuration therefore needs an
        // entry in the matching field list.
        for (auto it = o.begin(); it != o.end(); ++it) {
            const auto field = fields.find(it.key());
            if (field == fields.end())
                return fail(error, where + QStringLiteral(": key not allowed: ") + it.key());
            if (!field->second(it.value(), where + QLatin1Char('.') + it.key(), error))
                return false;
        }
        return true;
    };
}

// Picks the field list by the object's "type".
Check byType(std::map<QString, Check> kinds) {
    // The chosen check gets the whole object, "type" included, so each field list handed to
    // byType() must name "type" itself. A missing type reads as an empty text and finds no entry.
    return [kinds = std::move(kinds)](const QJsonValue& v, const QString& where, QString* error) {
        const QString type = v.toObject().value(QStringLiteral("type")).toString();
        const auto kind = kinds.find(type);
        if (!v.isObject() || kind == kinds.end())
            return fail(error, where + QStringLiteral(": type not allowed: ") + type);
        return kind->second(v, where, error);
    };
}

// Where both lists have a key, the check from `extra` wins. `base` is taken by value, so the
// caller's list stays as it was and can be extended again for the next kind of node.
Fields merged(Fields base, const Fields& extra) {
    for (const auto& [key, check] : extra)
        base.insert_or_assign(key, check);
    return base;
}

// These names also become file names: checkTunConfig() turns geoip-cn into geoip-cn.srs under the
// rules folder. As the list is closed, no text from the request, such as one with a slash, can
// shape that path.
const QStringList kRuleSets = {QStringLiteral("geoip-cn"), QStringLiteral("geoip-ir"),
                               QStringLiteral("geoip-ru"), QStringLiteral("geosite-cn")};

Check tls() {
    return object({{"enabled", boolean()},
                   {"server_name", string()},
                   {"insecure", boolean()},
                   {"alpn", arrayOf(string())},
                   {"utls", object({{"enabled", boolean()}, {"fingerprint", string()}})},
                   {"reality", object({{"enabled", boolean()}, {"public_key", string()}, {"short_id", string()}})}});
}

// Plugin options go to a plugin of the engine running as root: only keys and values that name no file.
Check shadowsocks(Check fields) {
    return [fields](const QJsonValue& v, const QString& where, QString* error) {
        // The field checks come first, so both values read below are known to be texts if they are
        // present.
        if (!fields(v, where, error))
            return false;
        const QJsonObject o = v.toObject();
        if (!o.contains(QStringLiteral("plugin_opts")))
            return true;
        const PluginOptions options = filterPluginOptions(o.value(QStringLiteral("plugin")).toString(),
                                                          o.value(QStringLiteral("plugin_opts")).toString());
        // The filter serves as a test only and its kept text is not written back. Options from
        // which it drops something are thus refused, not trimmed.
        return (!options.dropped && options.usable) ||
               fail(error, where + QStringLiteral(".plugin_opts: not allowed"));
    };
}

Check outbound() {
    // The fields shared by the kinds that dial a server; merged() adds each kind's own. "type"
    // needs no place in the required lists below, as byType() has already matched it.
    const Fields node{{"type", string()}, {"tag", string()}, {"server", string()},
                      {"server_port", integer(1, 65535)}};
    const Fields transport{{"type", oneOf({"ws", "grpc", "http", "quic", "httpupgrade"})},
                           {"path", string()},
                           {"headers", object({{"Host", string()}})},
                           {"service_name", string()},
                           {"host", [](const QJsonValue& v, const QString& where, QString* error) {
                                // The host may be one text or a list of texts, so the check is
                                // picked by the kind of value found.
                                return v.isArray() ? arrayOf(string())(v, where, error)
                                                   : string()(v, where, error);
                            }}};
    return byType({
        {"vless", object(merged(node, {{"uuid", string()},
                                       {"flow", string()},
                                       {"packet_encoding", oneOf({"xudp"})},
                                       {"tls", tls()},
                                       {"transport", object(transport)},
                                       {"tcp_fast_open", boolean()}}),
                         {"tag", "server", "server_port", "uuid"})},
        {"shadowsocks", shadowsocks(object(merged(node, {{"method", string()},
                                                         {"password", string()},
                                                         {"plugin", oneOf({"obfs-local", "v2ray-plugin"})},
                                                         {"plugin_opts", string()}}),
                                           {"tag", "server", "server_port", "method", "password"}))},
        {"hysteria2", object(merged(node, {{"password", string()},
                                           {"tls", tls()},
                                           {"obfs", object({{"type", string()}, {"password", string()}})}}),
                             {"tag", "server", "server_port", "password"})},
        {"selector", object({{"type", string()},
                             {"tag", string()},
                             {"outbounds", arrayOf(string(), false)},
                             {"interrupt_exist_connections", boolean()},
                             {"default", string()}},
                            {"tag", "outbounds"})},
        {"direct", object({{"type", string()}, {"tag", string()}}, {"tag"})},
    });
}

// Only the stack that opens no listener on the host: the others' ("system", and "mixed" for TCP) accept
// connections from any local user. Given always, as the engine's default is "mixed". The device and its
// addresses are the app's own, never one that exists already or a network of the machine's.
Check tunInbound() {
    // The device name and addresses are required as well as compared: exactly() never runs on a
    // key that is absent, so leaving one out would otherwise hand the choice to the engine. The
    // remaining keys may be missing, and are held to these values when they are given.
    return object({{"type", oneOf({"tun"})},
                   {"tag", string()},
                   {"address", exactly(tunAddresses())},
                   {"auto_route", boolean()},
                   {"strict_route", boolean()},
                   {"sniff", boolean()},
                   {"stack", oneOf({"gvisor"})},
                   {"mtu", integer(576, 65535)},
                   {"interface_name", exactly(QLatin1String(kTunInterfaceName))}},
                  {"type", "stack", "address", "interface_name"});
}

// Rules refer to rule sets by the same closed list of tags. A rule's "action", where it has one,
// can only be hijack-dns. No key of the route itself is required, and root() accepts a
// configuration without a route.
Check route() {
    // The path is accepted only to be replaced below: the rule set is named by its tag.
    return object({{"rule_set", arrayOf(object({{"tag", oneOf(kRuleSets)},
                                                {"type", oneOf({"local"})},
                                                {"format", oneOf({"binary"})},
                                                {"path", string()}},
                                               {"tag"}))},
                   {"rules", arrayOf(object({{"protocol", string()},
                                             {"action", oneOf({"hijack-dns"})},
                                             {"ip_is_private", boolean()},
                                             {"outbound", string()},
                                             {"rule_set", arrayOf(oneOf(kRuleSets))}}))},
                   {"final", string()},
                   {"auto_detect_interface", boolean()}});
}

// The controller must stay on this machine, on a port no system service owns: anyone who reaches it
// steers the tunnel.
Check loopbackController() {
    return [](const QJsonValue& v, const QString& where, QString* error) {
        const uint port = v.toString().mid(10).toUInt();
        return (matching("127\\.0\\.0\\.1:[1-9][0-9]{3,4}", "a loopback address")(v, where, error) &&
                port >= 1024 && port <= 65535) ||
               fail(error, where + QStringLiteral(": not a loopback address with a port from 1024"));
    };
}

Check controllerSecret() {
    return [](const QJsonValue& v, const QString& where, QString* error) {
        // The error names the field but not its value, so the secret does not end up in the text.
        return (v.isString() && isAcceptedControllerSecret(v.toString())) ||
               fail(error, where + QStringLiteral(": not a long secret"));
    };
}

// The DNS section exactly as the app writes it for the rule sets the route names.
bool isAppDns(const QJsonObject& config) {
    // Builds the expected section from the route's tags, in the order they are listed, and
    // compares it as a whole, so a single added, missing or changed key is enough to refuse it.
    // Without a route the lookups give an undefined value, toArray() an empty list, and the
    // section expected is the one for no rule sets.
    QStringList ruleSetTags;
    for (const QJsonValue& ruleSet : config.value(QStringLiteral("route"))[QStringLiteral("rule_set")].toArray())
        ruleSetTags.append(ruleSet[QStringLiteral("tag")].toString());
    return config.value(QStringLiteral("dns")) == engineDns(ruleSetTags);
}

Check root() {
    // "log" and "route" may be absent. The controller's address and secret are required at every
    // level down to them, which is why noNodeOnAListener() can read the address without testing
    // for it.
    return object({{"log", object({{"level", oneOf({"trace", "debug", "info", "warn", "error", "fatal", "panic"})},
                                   {"timestamp", boolean()}})},
                   {"inbounds", [](const QJsonValue& v, const QString& where, QString* error) {
                        // A value that is not a list also ends here: toArray() makes it an empty
                        // one, whose size is 0.
                        if (v.toArray().size() != 1)
                            return fail(error, where + QStringLiteral(": exactly one TUN inbound expected"));
                        return arrayOf(tunInbound())(v, where, error);
                    }},
                   {"outbounds", arrayOf(outbound(), false)},
                   // Compared whole once the route is known to be the app's (isAppDns).
                   {"dns", [](const QJsonValue&, const QString&, QString*) { return true; }},
                   {"route", route()},
                   {"experimental",
                    object({{"cache_file", object({{"enabled", boolean()}, {"path", string()}, {"store_fakeip", boolean()}})},
                            {"clash_api", object({{"external_controller", loopbackController()},
                                                  {"secret", controllerSecret()}},
                                                 {"external_controller", "secret"})}},
                           {"clash_api"})}},
                  {"inbounds", "outbounds", "dns", "experimental"});
}

// An address as 16 bytes, IPv4 ones IPv4-mapped, as an IPv4-mapped one would reach the same place.
using Address = std::array<unsigned char, 16>;

Address mapped(const in_addr& v4) {
    Address address{};
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &v4, 4);
    return address;
}

Address fromIPv6(const in6_addr& v6) {
    Address address{};
    std::memcpy(address.data(), &v6, 16);
    return address;
}

// The interfaces are read anew at each call, as addresses come and go while the helper runs. The
// list is empty when the system cannot supply one, and isThisMachine() then decides by its fixed
// addresses alone.
std::vector<Address> machineAddresses() {
    std::vector<Address> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address is listed with a null pointer here, which must not be
        // read.
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(mapped(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
        else if (entry->ifa_addr->sa_family == AF_INET6)
            addresses.push_back(fromIPv6(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr));
    }
    ::freeifaddrs(list);
    return addresses;
}

// Whether a node's server is this machine: loopback (all of 127/8 and ::1, IPv4-mapped ones included),
// the unspecified address, "localhost" and the names under it, or an address of one of its interfaces.
// Other names are not looked up here.
bool isThisMachine(QString server) {
    // Brackets go first, as inet_pton() does not accept them: [::1] becomes ::1.
    if (server.startsWith(QLatin1Char('[')) && server.endsWith(QLatin1Char(']')))
        server = server.mid(1, server.size() - 2);
    const QString name = server.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("localhost.") ||
        name.endsWith(QLatin1String(".localhost")) || name.endsWith(QLatin1String(".localhost.")))
        return true;
    // A zone is cut off for the same reason: fe80::1%eth0 is compared as fe80::1, whichever
    // interface it names.
    const QByteArray text = server.section(QLatin1Char('%'), 0, 0).toUtf8();
    in_addr v4{};
    in6_addr v6{};
    Address address{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        address = mapped(v4);
    else if (::inet_pton(AF_INET6, text.constData(), &v6) == 1)
        address = fromIPv6(v6);
    else
        return false;
    const Address anyIPv4 = mapped(in_addr{});
    Address loopbackIPv6{};
    loopbackIPv6[15] = 1;
    // The first 12 bytes tell an IPv4 address from an IPv6 one. Without this test an IPv6 address
    // that happens to have 127 in byte 12 would count as loopback.
    const bool isIPv4 = std::equal(address.begin(), address.begin() + 12, anyIPv4.begin());
    if (address == Address{} || address == anyIPv4 || address == loopbackIPv6 ||
        (isIPv4 && address[12] == 127))
        return true;
    const std::vector<Address> own = machineAddresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

// The engine dials a node with the node's own outbound, which no guard of the engine's watches: a node
// on this machine at the port of one of the engine's listeners would have the root engine talk to itself
// (its controller, which serves root). The text names the controller's address, so the app picks another
// port for it should its pick have met a node's.
bool noNodeOnAListener(const QJsonObject& config, QString* error) {
    // Port to the name used in the error text. emplace() keeps the first entry for a port, so the
    // controller, entered first, is the one named if an inbound shares its port.
    std::map<int, QString> listeners;
    const QString controller = config.value(QStringLiteral("experimental"))[QStringLiteral("clash_api")]
                                          [QStringLiteral("external_controller")]
                                              .toString();
    listeners.emplace(controller.section(QLatin1Char(':'), -1).toInt(),
                      QStringLiteral("the engine's controller at ") + controller);
    // The TUN inbound listens nowhere; should an inbound that listens (proxy mode's mixed one) ever pass,
    // its port counts too.
    for (const QJsonValue& inbound : config.value(QStringLiteral("inbounds")).toArray())
        if (inbound[QStringLiteral("listen_port")].isDouble())
            listeners.emplace(inbound[QStringLiteral("listen_port")].toInt(),
                              QStringLiteral("the engine's inbound ") +
                                  inbound[QStringLiteral("tag")].toString());
    const QJsonArray outbounds = config.value(QStringLiteral("outbounds")).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        const QJsonObject node = outbounds[i].toObject();
        // An outbound without a port, such as a selector, reads as port 0, which the controller
        // never has, since its port starts at 1024.
        const auto listener = listeners.find(node.value(QStringLiteral("server_port")).toInt());
        // The port is compared before the address, so the machine's interfaces are listed only for
        // a node whose port already matches a listener.
        if (listener != listeners.end() && node.contains(QStringLiteral("server")) &&
            isThisMachine(node.value(QStringLiteral("server")).toString()))
            return fail(error,
                        QStringLiteral("config.outbounds[%1]: the node is this machine at the port of %2")
                            .arg(i)
                            .arg(listener->second));
    }
    return true;
}

} // namespace

std::optional<CheckedConfig> checkTunConfig(const QByteArray& json, const QString& runtimeDir,
                                            const QString& rulesDir, QString* error) {
    // The parser would skip a byte-order mark; the app never writes one.
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (json.startsWith("\xEF\xBB\xBF") || parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("configuration is not a JSON object");
        return std::nullopt;
    }
    // Has to come before the checks below: they read nested values without testing their kinds,
    // and the tags that isAppDns() collects are by now known to be from the closed list.
    if (!root()(doc.object(), QStringLiteral("config"), error))
        return std::nullopt;
    if (!isAppDns(doc.object())) {
        *error = QStringLiteral("config.dns: not the app's DNS section");
        return std::nullopt;
    }
    QString where;
    if (!holdsOnlyRequestTexts(doc.object(), &where)) {
        *error = QStringLiteral("config") + where + QStringLiteral(": holds a control character");
        return std::nullopt;
    }
    // Runs on the document as received; the paths replaced afterwards have no part in it.
    if (!noNodeOnAListener(doc.object(), error))
        return std::nullopt;

    // Qt's JSON objects are values, so `route`, `ruleSet` and the others below are copies. Each
    // changed copy must be inserted back into its parent, from the inside out, or the change is
    // lost.
    QJsonObject config = doc.object();
    QJsonObject route = config.value(QStringLiteral("route")).toObject();
    if (route.contains(QStringLiteral("rule_set"))) {
        QJsonArray ruleSets;
        for (const QJsonValue& value : route.value(QStringLiteral("rule_set")).toArray()) {
            QJsonObject ruleSet = value.toObject();
            // insert() overwrites a path the request gave and adds one where it gave none. With
            // the rules folder /r and the tag geoip-cn the path becomes /r/geoip-cn.srs.
            ruleSet.insert(QStringLiteral("path"),
                           rulesDir + QLatin1Char('/') + ruleSet.value(QStringLiteral("tag")).toString() +
                               QStringLiteral(".srs"));
            ruleSets.append(ruleSet);
        }
        route.insert(QStringLiteral("rule_set"), ruleSets);
        config.insert(QStringLiteral("route"), route);
    }
    QJsonObject experimental = config.value(QStringLiteral("experimental")).toObject();
    // The path is set only where the request has a cache section; a missing one is not created, so
    // the engine gets no cache file setting that was not asked for.
    if (experimental.contains(QStringLiteral("cache_file"))) {
        QJsonObject cache = experimental.value(QStringLiteral("cache_file")).toObject();
        cache.insert(QStringLiteral("path"), runtimeDir + QStringLiteral("/cache.db"));
        experimental.insert(QStringLiteral("cache_file"), cache);
        config.insert(QStringLiteral("experimental"), experimental);
    }
    // The inserted paths are ordinary texts under keys the tree allows, so the result can be
    // stored and put through this check again.
    return CheckedConfig{config};
}
