#include "parser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QRandomGenerator>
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

QString tagFor(const QUrl& url, const char* pattern) {
    const QString fragment = url.fragment();
    if (!fragment.isEmpty())
        return fragment;
    return QString::fromLatin1(pattern).arg(QRandomGenerator::global()->generate());
}

// A port the engine could never dial is as good as none.
bool validPort(int port) {
    return port >= 1 && port <= 65535;
}

// Built from Latin-1 keys: QJsonObject's list constructor makes a QString of every key first, and
// building the objects is most of the time spent on a large plan.
QJsonObject jsonObject(std::initializer_list<std::pair<QLatin1String, QJsonValue>> members) {
    QJsonObject object;
    for (const auto& [key, value] : members)
        object.insert(key, value);
    return object;
}

void append(QJsonArray& outbounds, QList<QString>& tags, const QJsonObject& outbound, const QString& tag) {
    outbounds.append(outbound);
    tags.append(tag);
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

    append(outbounds, tags, outbound, tag);
    return true;
}

bool parseSS(QUrl& url, QJsonArray& outbounds, QList<QString>& tags) {
    if (!url.isValid() || url.scheme() != QLatin1String("ss"))
        return false;
    QString server = url.host(QUrl::FullyDecoded);
    int port = url.port(-1);
    QString method;
    QString password;
    const QString userInfo = url.userInfo();

    const auto splitCredentials = [&method, &password](const QString& text) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return;
        method = text.left(colon);
        password = text.mid(colon + 1);
    };

    if (!userInfo.isEmpty() && !server.isEmpty()) {
        splitCredentials(QString::fromUtf8(QByteArray::fromBase64(userInfo.toUtf8())));
    } else {
        // Older form: method:password@host:port, all of it Base64 in the authority.
        const QString decoded = QString::fromUtf8(QByteArray::fromBase64(url.authority().toUtf8()));
        const qsizetype at = decoded.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            splitCredentials(decoded.left(at));
            const QString hostPart = decoded.mid(at + 1);
            const qsizetype colon = hostPart.lastIndexOf(QLatin1Char(':'));
            if (colon >= 0) {
                server = hostPart.left(colon);
                port = hostPart.mid(colon + 1).toInt();
            }
        }
    }
    if (!validPort(port) || server.isEmpty() || method.isEmpty() || password.isEmpty())
        return false;

    const QString tag = tagFor(url, "ss-%1");
    const QString plugin = QUrlQuery(url).queryItemValue(QStringLiteral("plugin"), QUrl::FullyDecoded);

    QJsonObject outbound = jsonObject({{"type"_L1, "shadowsocks"},
                                       {"tag"_L1, tag},
                                       {"server"_L1, server},
                                       {"server_port"_L1, port},
                                       {"method"_L1, method},
                                       {"password"_L1, password}});
    if (!plugin.isEmpty()) {
        const qsizetype semicolon = plugin.indexOf(QLatin1Char(';'));
        if (semicolon >= 0) {
            outbound.insert("plugin"_L1, plugin.left(semicolon));
            outbound.insert("plugin_opts"_L1, plugin.mid(semicolon + 1));
        } else {
            outbound.insert("plugin"_L1, plugin);
        }
    }
    append(outbounds, tags, outbound, tag);
    return true;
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
    append(outbounds, tags, outbound, tag);
    return true;
}
