#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <map>

// Share-link protocols, in the order their int values are stored.
enum class Protocol : int { Vless = 0, Vmess, Shadowsocks, Trojan, Hysteria, Hysteria2, Hy2, Unknown };

// One link in; on success one outbound and its tag appended (aligned), true returned. On failure
// nothing is appended. Parsers never log: a link carries the node's credentials.
using ParserFunction = bool (*)(QUrl&, QJsonArray&, QList<QString>&);

extern const std::map<Protocol, QString> ProtocolName;
extern const std::map<QString, Protocol> SchemeToProtocol;
extern const std::map<Protocol, ParserFunction> ProtocolToParser;

bool parseHandler(QUrl& url, QJsonArray& outbounds, QList<QString>& tags, const QString& scheme);

// One share link as written (a trimmed line of a subscription body): the text before "://" picks the
// parser, as in parseHandler. A legacy Shadowsocks link, ss://BASE64(method:password@host:port)[#tag],
// is decoded from this raw text, since QUrl would lower-case the Base64 as a host name first.
bool parseShareLink(const QString& link, QJsonArray& outbounds, QList<QString>& tags);

// What a diagnostic may say about a share link: its scheme and tag, never the node's credentials.
QString shareLinkLogText(const QString& link);

bool parseVless(QUrl& url, QJsonArray& outbounds, QList<QString>& tags);
bool parseVmess(QUrl& url, QJsonArray& outbounds, QList<QString>& tags);
bool parseSS(QUrl& url, QJsonArray& outbounds, QList<QString>& tags);
bool parseTrojan(QUrl& url, QJsonArray& outbounds, QList<QString>& tags);
bool parseHysteria(QUrl& url, QJsonArray& outbounds, QList<QString>& tags);
