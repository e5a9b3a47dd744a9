// Share-link dispatch, the three parsers and the lenient Base64 decoder.
#include "decoder.h"
#include "parser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    logLines.append(message);
}

struct ParseResult {
    bool ok = false;
    QJsonArray outbounds;
    QList<QString> tags;
};

// The store's entry for one trimmed line.
ParseResult parseLink(const QString& link) {
    ParseResult result;
    result.ok = parseShareLink(link, result.outbounds, result.tags);
    return result;
}

QJsonObject json(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expected JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

QString b64(const QByteArray& text) {
    return QString::fromLatin1(text.toBase64());
}

} // namespace

class ParserTest : public QObject {
    Q_OBJECT

private slots:
    void parsesLinks_data();
    void parsesLinks();
    void rejectsLinks_data();
    void rejectsLinks();
    void hysteriaSchemesAgree();
    void randomTagWithoutFragment_data();
    void randomTagWithoutFragment();
    void keepsListsAligned();
    void logTextHoldsSchemeAndTagOnly_data();
    void logTextHoldsSchemeAndTagOnly();
    void decodesBase64_data();
    void decodesBase64();
    void pluginOptions_data();
    void pluginOptions();
};

void ParserTest::parsesLinks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("vless tls ws")
        << "vless://11111111-2222-3333-4444-555555555555@example.com:443?flow=xtls-rprx-vision&security=tls"
           "&sni=sni.example.com&alpn=h2,,http/1.1&fp=chrome&type=ws&path=%2Fws%3Fed%3D2048"
           "&host=cdn.example.com&tfo=1#Node%20A"
        << QByteArray(R"({"type":"vless","tag":"Node A","server":"example.com","server_port":443,
            "uuid":"11111111-2222-3333-4444-555555555555","flow":"xtls-rprx-vision","packet_encoding":"xudp",
            "tls":{"enabled":true,"server_name":"sni.example.com","alpn":["h2","","http/1.1"],
                   "utls":{"enabled":true,"fingerprint":"chrome"}},
            "transport":{"type":"ws","path":"/ws?ed=2048","headers":{"Host":"cdn.example.com"}},
            "tcp_fast_open":true})");
    QTest::newRow("vless reality grpc, no sid")
        << "VLESS://id@1.2.3.4:8443?security=reality&pbk=PUBKEY&fp=firefox&type=grpc&serviceName=svc"
           "&sni=www.example.org&packet_encoding=none#R1"
        << QByteArray(R"({"type":"vless","tag":"R1","server":"1.2.3.4","server_port":8443,"uuid":"id",
            "packet_encoding":"xudp",
            "tls":{"enabled":true,"server_name":"www.example.org","utls":{"enabled":true,"fingerprint":"firefox"},
                   "reality":{"enabled":true,"public_key":"PUBKEY"}},
            "transport":{"type":"grpc","service_name":"svc"}})");
    QTest::newRow("vless capital TLS, tcp, tfo true: none of them")
        << "vless://id@h.example:80?security=TLS&sni=x&pbk=k&type=tcp&path=/p&tfo=true#Plain"
        << QByteArray(R"({"type":"vless","tag":"Plain","server":"h.example","server_port":80,"uuid":"id",
            "packet_encoding":"xudp"})");
    QTest::newRow("vless quic ignores path and host")
        << "vless://id@h.example:80?type=quic&path=/p&host=h#Q"
        << QByteArray(R"({"type":"vless","tag":"Q","server":"h.example","server_port":80,"uuid":"id",
            "packet_encoding":"xudp","transport":{"type":"quic"}})");
    QTest::newRow("vless http host is an array")
        << "vless://id@h.example:80?type=http&path=/p&host=cdn.example#H"
        << QByteArray(R"({"type":"vless","tag":"H","server":"h.example","server_port":80,"uuid":"id",
            "packet_encoding":"xudp","transport":{"type":"http","path":"/p","host":["cdn.example"]}})");
    QTest::newRow("vless httpupgrade host is a string")
        << "vless://id@h.example:80?type=httpupgrade&path=/p&host=cdn.example#U"
        << QByteArray(R"({"type":"vless","tag":"U","server":"h.example","server_port":80,"uuid":"id",
            "packet_encoding":"xudp","transport":{"type":"httpupgrade","path":"/p","host":"cdn.example"}})");
    QTest::newRow("vless ipv6 host without brackets")
        << "vless://id@[2001:db8::1]:65535#V6"
        << QByteArray(R"({"type":"vless","tag":"V6","server":"2001:db8::1","server_port":65535,"uuid":"id",
            "packet_encoding":"xudp"})");

    QTest::newRow("ss user-info form, plugin with options")
        << QStringLiteral("ss://") + b64("aes-256-gcm:pa:ss") +
               "@1.2.3.4:8388?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx.example#SS1"
        << QByteArray(R"({"type":"shadowsocks","tag":"SS1","server":"1.2.3.4","server_port":8388,
            "method":"aes-256-gcm","password":"pa:ss","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=x.example"})");
    QTest::newRow("ss plugin name only")
        << QStringLiteral("ss://") + b64("chacha20-ietf-poly1305:secret") +
               "@ss.example.com:443?plugin=v2ray-plugin#SS2"
        << QByteArray(R"({"type":"shadowsocks","tag":"SS2","server":"ss.example.com","server_port":443,
            "method":"chacha20-ietf-poly1305","password":"secret","plugin":"v2ray-plugin"})");

    // Legacy form: the whole authority is Base64, decoded from the link as written (QUrl would lower-case it
    // as a host name); the Base64 may hold "/", "+" and "=", and the host comes back as encoded.
    const QByteArray legacyMixedCase = R"({"type":"shadowsocks","tag":"L1","server":"Node.Example.COM",
            "server_port":8388,"method":"aes-256-gcm","password":"p?ss>w~rd"})";
    QTest::newRow("ss legacy, upper-case host, padded")
        << QStringLiteral("ss://") + b64("aes-256-gcm:p?ss>w~rd@Node.Example.COM:8388") + "#L1"
        << legacyMixedCase;
    QTest::newRow("ss legacy, padding left out")
        << QStringLiteral("ss://") + b64("aes-256-gcm:p?ss>w~rd@Node.Example.COM:8388").remove('=') + "#L1"
        << legacyMixedCase;
    QTest::newRow("ss legacy, padding percent-encoded")
        << QStringLiteral("ss://") + b64("aes-256-gcm:p?ss>w~rd@Node.Example.COM:8388").replace("=", "%3D") +
               "#L1"
        << legacyMixedCase;
    QTest::newRow("ss legacy, lower-case host, tag percent-encoded")
        << QStringLiteral("ss://") + b64("chacha20-ietf-poly1305:s3cret@node.example.com:443") + "#HK%2001"
        << QByteArray(R"({"type":"shadowsocks","tag":"HK 01","server":"node.example.com","server_port":443,
            "method":"chacha20-ietf-poly1305","password":"s3cret"})");
    QTest::newRow("ss legacy, IPv6 host and plugin")
        << QStringLiteral("ss://") + b64("aes-128-gcm:pw@[2001:db8::1]:8388") + "?plugin=v2ray-plugin#L6"
        << QByteArray(R"({"type":"shadowsocks","tag":"L6","server":"[2001:db8::1]","server_port":8388,
            "method":"aes-128-gcm","password":"pw","plugin":"v2ray-plugin"})");
    QTest::newRow("ss legacy, upper-case scheme")
        << QStringLiteral("SS://") + b64("aes-128-gcm:pw@1.2.3.4:8388") + "#UP"
        << QByteArray(R"({"type":"shadowsocks","tag":"UP","server":"1.2.3.4","server_port":8388,
            "method":"aes-128-gcm","password":"pw"})");

    QTest::newRow("hy2 with tls options and obfs")
        << "hy2://secret@hy.example.com:8443?sni=sni.example&insecure=1&obfs=salamander&obfs-password=ob#HY"
        << QByteArray(R"({"type":"hysteria2","tag":"HY","server":"hy.example.com","server_port":8443,
            "password":"secret","tls":{"enabled":true,"server_name":"sni.example","insecure":true},
            "obfs":{"type":"salamander","password":"ob"}})");
    QTest::newRow(
        "hysteria2 user and password kept as one, insecure true ignored, obfs-password alone ignored")
        << "hysteria2://user:pass@hy.example.com:443?insecure=true&obfs-password=x#UP"
        << QByteArray(R"({"type":"hysteria2","tag":"UP","server":"hy.example.com","server_port":443,
            "password":"user:pass","tls":{"enabled":true}})");
}

void ParserTest::parsesLinks() {
    QFETCH(QString, link);
    QFETCH(QByteArray, expected);
    const ParseResult result = parseLink(link);
    QVERIFY(result.ok);
    QCOMPARE(result.outbounds.size(), 1);
    QCOMPARE(result.outbounds.at(0).toObject(), json(expected));
    QCOMPARE(result.tags, QList<QString>{json(expected).value("tag").toString()});
}

void ParserTest::rejectsLinks_data() {
    QTest::addColumn<QString>("link");

    QTest::newRow("vless without port") << "vless://id@h.example?security=tls#NoPort";
    QTest::newRow("vless port 0") << "vless://id@h.example:0#Zero";
    QTest::newRow("vless invalid url") << "vless://id@[::1:443#Broken";
    QTest::newRow("vmess is recognised and rejected") << "vmess://id@h.example:443?security=auto#VM";
    QTest::newRow("trojan is recognised and rejected") << "trojan://password@h.example:443#TR";
    QTest::newRow("unknown scheme") << "socks5://h.example:1080#S";
    QTest::newRow("no scheme text") << "://h.example:1080";
    QTest::newRow("blank around the scheme") << " vless://id@h.example:443#B";
    QTest::newRow("ss without port") << QStringLiteral("ss://") + b64("aes-256-gcm:pw") + "@1.2.3.4#NoPort";
    QTest::newRow("ss port 0") << QStringLiteral("ss://") + b64("aes-256-gcm:pw") + "@1.2.3.4:0#Zero";
    QTest::newRow("ss credentials without colon")
        << QStringLiteral("ss://") + b64("aes-256-gcm") + "@1.2.3.4:8388#NoColon";
    QTest::newRow("ss empty password")
        << QStringLiteral("ss://") + b64("aes-256-gcm:") + "@1.2.3.4:8388#Empty";
    QTest::newRow("ss whole authority that does not decode")
        << QStringLiteral("ss://") + b64("no separators here") + "#Old";
    QTest::newRow("ss legacy without port")
        << QStringLiteral("ss://") + b64("aes-128-gcm:pw@1.2.3.4") + "#NoPort";
    QTest::newRow("ss legacy without credentials")
        << QStringLiteral("ss://") + b64("1.2.3.4:8388") + "#NoCredentials";
    QTest::newRow("ss legacy, empty payload") << "ss://#Empty";
    QTest::newRow("hysteria without user info") << "hysteria2://hy.example.com:443?password=x#NoUser";
    QTest::newRow("hysteria without port") << "hy2://secret@hy.example.com#NoPort";
    QTest::newRow("hysteria port 0") << "hy2://secret@hy.example.com:0#Zero";
    QTest::newRow("hysteria without host") << "hy2://secret@:443#NoHost";
    // A line break in a request text would start a header of its own.
    QTest::newRow("vless ws host with CR LF")
        << "vless://id@h.example:443?type=ws&host=a.example%0D%0AX-A:%201#H";
    QTest::newRow("vless ws path with NUL") << "vless://id@h.example:443?type=ws&path=%2Fws%00#P";
    QTest::newRow("vless http host with LF") << "vless://id@h.example:443?type=http&host=a.example%0Ab#H";
    QTest::newRow("vless grpc service name with LF")
        << "vless://id@h.example:443?type=grpc&serviceName=s%0Ab#G";
    QTest::newRow("vless server name with DEL") << "vless://id@h.example:443?security=tls&sni=a.example%7F#S";
    QTest::newRow("hysteria server name with CR") << "hy2://secret@hy.example.com:443?sni=a.example%0D#S";
    // The TUN helper refuses a configuration with a control character in any text.
    QTest::newRow("vless id with NUL") << "vless://id%00@h.example:443#U";
    QTest::newRow("vless flow with LF") << "vless://id@h.example:443?flow=xtls-rprx-vision%0A#F";
    QTest::newRow("ss password with LF") << QStringLiteral("ss://") + b64("aes-256-gcm:pw\nmore") + "@1.2.3.4:8388#P";
    QTest::newRow("ss legacy server with CR LF")
        << QStringLiteral("ss://") + b64("aes-256-gcm:pw@1.2.3.4\r\nX:8388") + "#S";
    QTest::newRow("hysteria obfs password with ESC")
        << "hy2://secret@hy.example.com:443?obfs=salamander&obfs-password=o%1B#O";
}

void ParserTest::rejectsLinks() {
    QFETCH(QString, link);
    const ParseResult result = parseLink(link);
    QVERIFY(!result.ok);
    QVERIFY(result.outbounds.isEmpty());
    QVERIFY(result.tags.isEmpty());
}

void ParserTest::hysteriaSchemesAgree() {
    const QString rest = QStringLiteral("://pw@hy.example.com:443?sni=s.example#Same");
    const ParseResult reference = parseLink(QStringLiteral("hysteria2") + rest);
    QVERIFY(reference.ok);
    for (const char* scheme : {"hysteria", "hy2", "HY2", "Hysteria2"}) {
        const ParseResult other = parseLink(QString::fromLatin1(scheme) + rest);
        QVERIFY2(other.ok, scheme);
        QCOMPARE(other.outbounds, reference.outbounds);
    }
}

void ParserTest::randomTagWithoutFragment_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("vless") << "vless://id@h.example:443"
                           << "vless-";
    QTest::newRow("ss") << QStringLiteral("ss://") + b64("aes-128-gcm:pw") + "@1.2.3.4:8388"
                        << "ss-";
    QTest::newRow("ss legacy") << QStringLiteral("ss://") + b64("aes-128-gcm:pw@1.2.3.4:8388") << "ss-";
    QTest::newRow("hy2") << "hy2://pw@h.example:443"
                         << "hysteria-";
    QTest::newRow("hysteria") << "hysteria://pw@h.example:443"
                              << "hysteria-";
}

void ParserTest::randomTagWithoutFragment() {
    QFETCH(QString, link);
    QFETCH(QString, prefix);
    const ParseResult result = parseLink(link);
    QVERIFY(result.ok);
    const QRegularExpression pattern("^" + QRegularExpression::escape(prefix) + "(0|[1-9][0-9]{0,9})$");
    QVERIFY2(pattern.match(result.tags.value(0)).hasMatch(), qPrintable(result.tags.value(0)));
    QCOMPARE(result.outbounds.at(0).toObject().value("tag").toString(), result.tags.value(0));
    QVERIFY(result.tags.value(0).mid(prefix.size()).toULongLong() <= 4294967295ULL);
}

void ParserTest::keepsListsAligned() {
    QJsonArray outbounds;
    QList<QString> tags;
    const QStringList links{"vless://id@a.example:443#A", "trojan://pw@b.example:443#B",
                            QStringLiteral("ss://") + b64("aes-128-gcm:pw") + "@1.2.3.4:8388#C",
                            "hy2://pw@d.example:443#D"};
    for (const QString& link : links)
        parseShareLink(link, outbounds, tags);
    QCOMPARE(tags, (QList<QString>{"A", "C", "D"}));
    QCOMPARE(outbounds.size(), 3);
    for (qsizetype i = 0; i < tags.size(); ++i)
        QCOMPARE(outbounds.at(i).toObject().value("tag").toString(), tags.at(i));
}

void ParserTest::logTextHoldsSchemeAndTagOnly_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    QTest::newRow("legacy ss") << QStringLiteral("ss://") + b64("aes-128-gcm:hunter2@1.2.3.4:8388") +
                                      "#HK%2001"
                               << "ss link, tag HK 01";
    QTest::newRow("user-info ss") << QStringLiteral("ss://") + b64("aes-128-gcm:hunter2") + "@h.example:1#T"
                                  << "ss link, tag T";
    QTest::newRow("vless without tag") << "VLESS://hunter2@h.example:443?pbk=hunter2"
                                       << "vless link";
    QTest::newRow("trojan") << "trojan://hunter2@h.example:443#TR"
                            << "trojan link, tag TR";
    QTest::newRow("no scheme") << "hunter2@h.example:443#X"
                               << "unknown link, tag X";
    QTest::newRow("scheme that is not one") << "a:hunter2@h://x#Y"
                                            << "unknown link, tag Y";
    QTest::newRow("multi-line tag") << "hy2://hunter2@h:1#A%0AB"
                                    << "hy2 link, tag A B";
}

void ParserTest::logTextHoldsSchemeAndTagOnly() {
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(shareLinkLogText(link), expected);
}

void ParserTest::decodesBase64_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("blanks and line breaks skipped") << QByteArray(" Y W\r\nJ\tj ") << QByteArray("abc");
    QTest::newRow("padding optional") << QByteArray("YWJjZA") << QByteArray("abcd");
    QTest::newRow("padding") << QByteArray("YWJjZA==") << QByteArray("abcd");
    QTest::newRow("stops at first =") << QByteArray("YWJj=ZGVm") << QByteArray("abc");
    QTest::newRow("url-safe characters skipped, not read") << QByteArray("-_YWJj") << QByteArray("abc");
    QTest::newRow("cut-off tail dropped") << QByteArray("YWJjZ") << QByteArray("abc");
    QTest::newRow("binary output") << QByteArray("/wAA") << QByteArray("\xff\x00\x00", 3);
    QTest::newRow("non-ASCII input bytes skipped") << QByteArray("\xffYW\x80Jj") << QByteArray("abc");
}

void ParserTest::decodesBase64() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const std::string output = base64_decode(input.toStdString());
    QCOMPARE(QByteArray(output.data(), static_cast<qsizetype>(output.size())), expected);
}

void ParserTest::pluginOptions_data() {
    QTest::addColumn<QString>("plugin"); // the link's "plugin" value, as decoded
    QTest::addColumn<QString>("kept");   // the node's plugin_opts; "-" when the node is skipped
    QTest::addColumn<bool>("logged");

    QTest::newRow("obfs-local, the app's options") << "obfs-local;obfs=tls;obfs-host=a.example"
                                                   << "obfs=tls;obfs-host=a.example" << false;
    QTest::newRow("v2ray-plugin, the app's options")
        << "v2ray-plugin;tls;host=a.example;path=/ws?ed=2048;mode=websocket;mux=4"
        << "tls;host=a.example;path=/ws?ed=2048;mode=websocket;mux=4" << false;
    QTest::newRow("certificate file dropped") << "v2ray-plugin;tls;cert=/etc/shadow;host=a.example"
                                              << "tls;host=a.example" << true;
    QTest::newRow("certificate file dropped in quic mode") << "v2ray-plugin;mode=quic;cert=/etc/shadow"
                                                           << "mode=quic" << true;
    QTest::newRow("raw certificate dropped") << "v2ray-plugin;certRaw=MIIB;tls"
                                             << "tls" << true;
    QTest::newRow("unknown key dropped") << "v2ray-plugin;loglevel=debug;host=a.example"
                                         << "host=a.example" << true;
    QTest::newRow("key of the other plugin dropped") << "obfs-local;obfs=http;path=/ws"
                                                     << "obfs=http" << true;
    QTest::newRow("flag given a file: skipped") << "v2ray-plugin;tls=/etc/shadow"
                                                << "-" << true;
    QTest::newRow("escaped separator: skipped") << "v2ray-plugin;host=a.example\\;cert=/etc/shadow"
                                                << "-" << true;
    QTest::newRow("value with a line break: skipped") << "v2ray-plugin;host=a.example\ncert=/etc/shadow"
                                                      << "-" << true;
    QTest::newRow("mode the plugin does not have: skipped") << "v2ray-plugin;mode=grpc;host=a.example"
                                                            << "-" << true;
    QTest::newRow("obfs-local without options") << "obfs-local"
                                                << "" << false;
    QTest::newRow("key given twice: the first kept") << "v2ray-plugin;host=a.example;host=b.example"
                                                     << "host=a.example" << true;
    QTest::newRow("obfs mode naming a file: skipped") << "obfs-local;obfs=/etc/shadow;obfs-host=a.example"
                                                      << "-" << true;
    QTest::newRow("unknown plugin: skipped") << "/usr/bin/plugin;x=y"
                                             << "-" << true;
}

// Options that could name a file for an engine running as root never get into a node; the log says
// so naming the scheme only, never the options.
void ParserTest::pluginOptions() {
    QFETCH(QString, plugin);
    QFETCH(QString, kept);
    QFETCH(bool, logged);
    const QString link = QStringLiteral("ss://") + b64("aes-256-gcm:pw") +
                         "@1.2.3.4:8388?plugin=" + QString::fromLatin1(QUrl::toPercentEncoding(plugin)) +
                         "#P";
    logLines.clear();
    qInstallMessageHandler(captureLog);
    const ParseResult result = parseLink(link);
    qInstallMessageHandler(nullptr);

    if (kept == QLatin1String("-")) {
        QVERIFY(!result.ok);
        QVERIFY(result.outbounds.isEmpty());
    } else {
        QVERIFY(result.ok);
        const QJsonObject node = result.outbounds.at(0).toObject();
        QCOMPARE(node.value("plugin").toString(), plugin.left(plugin.indexOf(QLatin1Char(';'))));
        QCOMPARE(node.value("plugin_opts").toString(), kept);
        QCOMPARE(node.contains("plugin_opts"), !kept.isEmpty());
    }
    QCOMPARE(!logLines.isEmpty(), logged);
    for (const QString& line : logLines) {
        QVERIFY2(line.contains(QLatin1String("ss link")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("cert")) && !line.contains(QLatin1String("/etc")) &&
                     !line.contains(QLatin1String("a.example")),
                 qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(ParserTest)
#include "tst_parser.moc"
