#include "parser.h"

#include "panelLimits.h"
#include "pluginOptions.h"
#include "requestText.h"
#include "utils.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <initializer_list>
#include <utility>

using namespace Qt::Literals::StringLiterals;

const std::map<Protocol, QString> ProtocolName = {
    {Protocol::Vless, QStringLiteral("Vless")},
    {Protocol::Vmess, QStringLiteral("Vmess")},
    {Protocol::Shadowsocks, QStringLiteral("Shadowsocks")},
    {Protocol::Trojan, QStringLiteral("Trojan")},
    {Protocol::Hysteria, QStringLiteral("Hysteria")},
    {Protocol::Hysteria2, QStringLiteral("Hysteria2")},
    {Protocol::Hy2, QStringLiteral("Hy2")},
    {Protocol::Unknown, QStringLiteral("Unknown")},
};

const std::map<QString, Protocol> SchemeToProtocol = {
    {QStringLiteral("vless"), Protocol::Vless},       {QStringLiteral("vmess"), Protocol::Vmess},
    {QStringLiteral("ss"), Protocol::Shadowsocks},    {QStringLiteral("trojan"), Protocol::Trojan},
    {QStringLiteral("hysteria"), Protocol::Hysteria}, {QStringLiteral("hysteria2"), Protocol::Hysteria2},
    {QStringLiteral("hy2"), Protocol::Hy2},           {QString(), Protocol::Unknown},
};

const std::map<Protocol, ParserFunction> ProtocolToParser = {
    {Protocol::Vless, &parseVless},       {Protocol::Vmess, &parseVmess},
    {Protocol::Shadowsocks, &parseSS},    {Protocol::Trojan, &parseTrojan},
    {Protocol::Hysteria, &parseHysteria}, {Protocol::Hysteria2, &parseHysteria},
    {Protocol::Hy2, &parseHysteria},      {Protocol::Unknown, nullptr},
};

namespace {

// The tag names the node in the window: a fragment past the name limit is cut there, with the mark.
QString tagFor(const QUrl& url, const char* pattern) {
    const QString fragment = url.fragment();
    if (!fragment.isEmpty())
        return PanelLimit::cutText(fragment, PanelLimit::Name);
    return QString::fromLatin1(pattern).arg(QRandomGenerator::global()->generate());
}

// A port the engine could never dial is as good as none.
bool validPort(int port) {
    return port >= 1 && port <= 65535;
}

// The text of "method:password" split at its first colon; both stay as they were when there is none.
void splitCredentials(const QString& text, QString& method, QString& password) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    method = text.left(colon);
    password = text.mid(colon + 1);
}

// The decoded authority of the older Shadowsocks form: method:password@host:port. Host and port stay as
// they were when the text does not hold them.
void readDecodedAuthority(const QString& decoded, QString& method, QString& password, QString& server,
                          int& port) {
    const qsizetype at = decoded.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return;
    splitCredentials(decoded.left(at), method, password);
    const QString hostPart = decoded.mid(at + 1);
    const qsizetype colon = hostPart.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        server = hostPart.left(colon);
        port = hostPart.mid(colon + 1).toInt();
    }
}

// Built from Latin-1 keys: QJsonObject's list constructor makes a QString of every key first, and
// building the objects is most of the time spent on a large plan.
QJsonObject jsonObject(std::initializer_list<std::pair<QLatin1String, QJsonValue>> members) {
    QJsonObject object;
    for (const auto& [key, value] : members)
        object.insert(key, value);
    return object;
}

// A node with a control character in any of its texts (a host, path or server name, but also its tag,
// server or password) is skipped whole: dropping the text would send the node's requests to another host
// or path than the panel meant, and the TUN helper refuses a configuration that holds one.
bool append(QJsonArray& outbounds, QList<QString>& tags, const QJsonObject& outbound, const QString& tag) {
    if (!holdsOnlyRequestTexts(outbound)) {
        qWarning().noquote() << "[Parser] link skipped: a text of the node holds a control character";
        return false;
    }
    outbounds.append(outbound);
    tags.append(tag);
    return true;
}

} // namespace

bool parseHandler(QUrl& url, QJsonArray& outbounds, QList<QString>& tags, const QString& scheme) {
    const auto protocol = SchemeToProtocol.find(scheme.toLower());
    const Protocol value = protocol == SchemeToProtocol.end() ? Protocol::Unknown : protocol->second;
    const auto parser = ProtocolToParser.find(value);
    if (parser == ProtocolToParser.end() || parser->second == nullptr)
        return false;
    return parser->second(url, outbounds, tags);
}

bool parseVmess(QUrl&, QJsonArray&, QList<QString>&) {
    return false;
}

bool parseTrojan(QUrl&, QJsonArray&, QList<QString>&) {
    return false;
}

bool parseVless(QUrl& url, QJsonArray& outbounds, QList<QString>& tags) {
    if (!url.isValid() || url.scheme() != QLatin1String("vless"))
        return false;
    const QString uuid = url.userName(QUrl::FullyDecoded);
    const QString server = url.host(QUrl::FullyDecoded);
    const int port = url.port(-1);
    if (!validPort(port))
        return false;
    const QString tag = tagFor(url, "vless-%1");

    const QUrlQuery query(url);
    const auto value = [&query](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const QString flow = value("flow");
    const QString security = value("security");
    const QString sni = value("sni");
    const QString fp = value("fp");
    const QString pbk = value("pbk");
    const QString sid = value("sid");
    const QString type = value("type");
    const QString tfo = value("tfo");
    const QString alpn = value("alpn");
    const QString path = value("path");
    const QString host = value("host");
    const QString serviceName = value("serviceName");

    QJsonObject outbound = jsonObject({{"type"_L1, "vless"},
                                       {"tag"_L1, tag},
                                       {"server"_L1, server},
                                       {"server_port"_L1, port},
                                       {"uuid"_L1, uuid}});
    if (!flow.isEmpty())
        outbound.insert("flow"_L1, flow);
    outbound.insert("packet_encoding"_L1, "xudp");

    const bool reality = security == QLatin1String("reality");
    if (security == QLatin1String("tls") || reality) {
        QJsonObject tls = jsonObject({{"enabled"_L1, true}});
        if (!sni.isEmpty())
            tls.insert("server_name"_L1, sni);
        if (!alpn.isEmpty())
            tls.insert("alpn"_L1, QJsonArray::fromStringList(alpn.split(QLatin1Char(','))));
        if (!fp.isEmpty())
            tls.insert("utls"_L1, jsonObject({{"enabled"_L1, true}, {"fingerprint"_L1, fp}}));
        if (reality) {
            QJsonObject realityObject = jsonObject({{"enabled"_L1, true}});
            if (!pbk.isEmpty())
                realityObject.insert("public_key"_L1, pbk);
            if (!sid.isEmpty())
                realityObject.insert("short_id"_L1, sid);
            tls.insert("reality"_L1, realityObject);
        }
        outbound.insert("tls"_L1, tls);
    }

    QJsonObject transport;
    if (type == QLatin1String("ws")) {
        transport.insert("type"_L1, "ws");
        if (!path.isEmpty())
            transport.insert("path"_L1, path);
        if (!host.isEmpty())
            transport.insert("headers"_L1, jsonObject({{"Host"_L1, host}}));
    } else if (type == QLatin1String("grpc")) {
        transport.insert("type"_L1, "grpc");
        if (!serviceName.isEmpty())
            transport.insert("service_name"_L1, serviceName);
    } else if (type == QLatin1String("http")) {
        transport.insert("type"_L1, "http");
        if (!path.isEmpty())
            transport.insert("path"_L1, path);
        if (!host.isEmpty())
            transport.insert("host"_L1, QJsonArray{host});
    } else if (type == QLatin1String("quic")) {
        transport.insert("type"_L1, "quic");
    } else if (type == QLatin1String("httpupgrade")) {
        transport.insert("type"_L1, "httpupgrade");
        if (!path.isEmpty())
            transport.insert("path"_L1, path);
        if (!host.isEmpty())
            transport.insert("host"_L1, host);
    }
    if (!transport.isEmpty())
        outbound.insert("transport"_L1, transport);

    if (tfo == QLatin1String("1"))
        outbound.insert("tcp_fast_open"_L1, true);

    return append(outbounds, tags, outbound, tag);
}

namespace {

// The Shadowsocks outbound of parts already read; `link` gives the tag (fragment) and the plugin (query).
bool appendShadowsocks(const QUrl& link, const QString& server, int port, const QString& method,
                       const QString& password, QJsonArray& outbounds, QList<QString>& tags) {
    if (!validPort(port) || server.isEmpty() || method.isEmpty() || password.isEmpty())
        return false;

    const QString tag = tagFor(link, "ss-%1");
    const QString plugin = QUrlQuery(link).queryItemValue(QStringLiteral("plugin"), QUrl::FullyDecoded);

    QJsonObject outbound = jsonObject({{"type"_L1, "shadowsocks"},
                                       {"tag"_L1, tag},
                                       {"server"_L1, server},
                                       {"server_port"_L1, port},
                                       {"method"_L1, method},
                                       {"password"_L1, password}});
    if (!plugin.isEmpty()) {
        // The options come from the panel: only those an engine may take, even one running as root. The
        // log names the scheme only, as the options may hold anything.
        const qsizetype semicolon = plugin.indexOf(QLatin1Char(';'));
        const QString name = semicolon >= 0 ? plugin.left(semicolon) : plugin;
        const PluginOptions options =
            filterPluginOptions(name, semicolon >= 0 ? plugin.mid(semicolon + 1) : QString());
        if (!options.usable) {
            qWarning().noquote()
                << "[Parser] ss link skipped: its plugin or plugin options are not supported";
            return false;
        }
        if (options.dropped)
            qWarning().noquote() << "[Parser] ss link: plugin options that are not supported were dropped";
        outbound.insert("plugin"_L1, name);
        if (!options.kept.isEmpty())
            outbound.insert("plugin_opts"_L1, options.kept);
    }
    return append(outbounds, tags, outbound, tag);
}

// The Base64 text of a legacy Shadowsocks link (scheme and "://" already cut off): everything up to the
// query or the fragment, when it holds no "@" (which the user-info form has and Base64 never does).
QStringView legacyShadowsocksPayload(QStringView rest) {
    qsizetype end = 0;
    while (end < rest.size() && rest.at(end) != QLatin1Char('?') && rest.at(end) != QLatin1Char('#'))
        ++end;
    const QStringView payload = rest.left(end);
    return payload.contains(QLatin1Char('@')) ? QStringView() : payload;
}

bool parseLegacySS(QStringView rest, QStringView payload, QJsonArray& outbounds, QList<QString>& tags) {
    // "=" may come percent-encoded; "%" is no Base64 character, so decoding it first is safe.
    const QString decoded =
        QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromPercentEncoding(payload.toUtf8())));
    QString method;
    QString password;
    QString server;
    int port = -1;
    readDecodedAuthority(decoded, method, password, server, port);
    // Query and fragment as QUrl reads them, on a stand-in authority.
    const QUrl tail(QStringLiteral("ss://legacy") + rest.mid(payload.size()).toString(), QUrl::TolerantMode);
    return appendShadowsocks(tail, server, port, method, password, outbounds, tags);
}

bool isSchemeText(QStringView text) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]{0,15}$"));
    return scheme.match(text.toString()).hasMatch();
}

} // namespace

bool parseShareLink(const QString& link, QJsonArray& outbounds, QList<QString>& tags) {
    const qsizetype separator = link.indexOf(QLatin1String("://"));
    if (separator < 0)
        return false;
    const QString scheme = link.left(separator);
    if (scheme.compare(QLatin1String("ss"), Qt::CaseInsensitive) == 0) {
        const QStringView rest = QStringView(link).mid(separator + 3);
        const QStringView payload = legacyShadowsocksPayload(rest);
        if (!payload.isEmpty())
            return parseLegacySS(rest, payload, outbounds, tags);
    }
    QUrl url(link, QUrl::TolerantMode);
    return parseHandler(url, outbounds, tags, scheme);
}

QString shareLinkLogText(const QString& link) {
    const qsizetype separator = link.indexOf(QLatin1String("://"));
    const QStringView scheme = separator < 0 ? QStringView() : QStringView(link).left(separator);
    QString text = isSchemeText(scheme) ? scheme.toString().toLower() : QStringLiteral("unknown");
    text += QStringLiteral(" link");
    const qsizetype hash = link.indexOf(QLatin1Char('#'), separator < 0 ? 0 : separator);
    if (hash >= 0)
        text +=
            QStringLiteral(", tag ") + displayText(QUrl::fromPercentEncoding(link.mid(hash + 1).toUtf8()));
    return text;
}

bool parseSS(QUrl& url, QJsonArray& outbounds, QList<QString>& tags) {
    if (!url.isValid() || url.scheme() != QLatin1String("ss"))
        return false;
    QString server = url.host(QUrl::FullyDecoded);
    int port = url.port(-1);
    QString method;
    QString password;
    const QString userInfo = url.userInfo();

    if (!userInfo.isEmpty() && !server.isEmpty()) {
        splitCredentials(QString::fromUtf8(QByteArray::fromBase64(userInfo.toUtf8())), method, password);
    } else {
        // Older form: method:password@host:port, all of it Base64 in the authority. QUrl has normalised
        // the authority by now; parseShareLink reads such links from their raw text instead.
        readDecodedAuthority(QString::fromUtf8(QByteArray::fromBase64(url.authority().toUtf8())), method,
                             password, server, port);
    }
    return appendShadowsocks(url, server, port, method, password, outbounds, tags);
}

bool parseHysteria(QUrl& url, QJsonArray& outbounds, QList<QString>& tags) {
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("hysteria2") && scheme != QLatin1String("hysteria") &&
                           scheme != QLatin1String("hy2")))
        return false;
    const QString server = url.host(QUrl::FullyDecoded);
    const int port = url.port(-1);
    const QString password = url.userInfo();
    if (server.isEmpty() || !validPort(port) || password.isEmpty())
        return false;
    const QString tag = tagFor(url, "hysteria-%1");

    const QUrlQuery query(url);
    const auto value = [&query](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const QString sni = value("sni");
    const QString insecure = value("insecure");
    const QString obfs = value("obfs");
    const QString obfsPassword = value("obfs-password");

    QJsonObject outbound = jsonObject({{"type"_L1, "hysteria2"},
                                       {"tag"_L1, tag},
                                       {"server"_L1, server},
                                       {"server_port"_L1, port},
                                       {"password"_L1, password}});
    QJsonObject tls = jsonObject({{"enabled"_L1, true}});
    if (!sni.isEmpty())
        tls.insert("server_name"_L1, sni);
    if (insecure == QLatin1String("1"))
        tls.insert("insecure"_L1, true);
    outbound.insert("tls"_L1, tls);
    if (!obfs.isEmpty()) {
        QJsonObject obfsObject = jsonObject({{"type"_L1, obfs}});
        if (!obfsPassword.isEmpty())
            obfsObject.insert("password"_L1, obfsPassword);
        outbound.insert("obfs"_L1, obfsObject);
    }
    return append(outbounds, tags, outbound, tag);
}
