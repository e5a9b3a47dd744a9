// The TUN helper as its own process, driven over its pipe the way the app drives it, in a runtime folder
// of the test's (it runs as this user here, as under the app's test seam).
#include "config.h"
#include "parser.h"
#include "privatemounts.h"
#include "sanitizer.h"
#include "slowprompthelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Mutation = std::function<void(QJsonObject&)>;

// An address of this machine's beside loopback (see initTestCase).
constexpr char kThisMachine[] = "198.51.100.7";

// The app's own kind: 64 hexadecimal digits.
const QByteArray kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One running helper and its pipe.
struct Helper {
    QProcess process;
    QString program = defaultProgram();

    static QString defaultProgram() {
        return qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/src/tervo-tun-helper");
    }

    // `inChild` runs in the new process before the helper is started there.
    bool start(const QString& runtimeDir, const QProcessEnvironment& environment =
                                              QProcessEnvironment::systemEnvironment(),
               const std::function<void()>& inChild = {}) {
        process.setProcessEnvironment(environment);
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(program, {QStringLiteral("--runtime-dir"), runtimeDir});
        return process.waitForStarted(waitMs(10000));
    }
    // The next line the helper writes, without its newline; empty when it ended first.
    QByteArray reply() {
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine() && process.state() == QProcess::Running &&
               timer.elapsed() < waitMs(20000))
            process.waitForReadyRead(200);
        return process.readLine().trimmed();
    }
    QByteArray send(const QByteArray& config) {
        process.write("start " + QByteArray::number(config.size()) + '\n' + config);
        return reply();
    }
    QByteArray stop() {
        process.write("stop\n");
        return reply();
    }
    ~Helper() {
        process.closeWriteChannel();
        if (!process.waitForFinished(waitMs(10000)))
            process.kill();
    }
};

// Exit code of a test's child that may not make a mount namespace of its own.
constexpr int kNoPrivateMounts = 90;

// Hides /proc in a mount namespace of the child's own (unmounted, or covered where it cannot be).
bool hideProc() {
    return PrivateMounts::enterRaw() == 0 &&
           (::umount2("/proc", MNT_DETACH) == 0 || PrivateMounts::mountTmpfsRaw("/proc", "size=4k"));
}

// Where a file is put, in the child's own mount namespace, to lie where only root may write, as in an
// install: wherever the build tree is, a folder above it may be the machine's shared temporary folder.
constexpr char kRootsFolderFile[] = "/mnt/tervo-tun-helper";

// Puts `file` at kRootsFolderFile, in a folder of root's of its own (after hideProc).
bool showInRootsFolder(const char* file) {
    if (!PrivateMounts::mountTmpfsRaw("/mnt", "size=4k,mode=755"))
        return false;
    const int fd = ::open(kRootsFolderFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    return fd >= 0 && ::close(fd) == 0 && ::mount(file, kRootsFolderFile, nullptr, MS_BIND, nullptr) == 0;
}

// The helper started from descriptor 100 where /proc is not mounted, with /dev/fd/100 leading to
// another file, shown in root's folder first when `inRootsFolder`.
struct ForeignStart {
    const char* helper;
    const char* planted;
    bool inRootsFolder;
    const char* arguments[4];
};

// Runs in QProcess's child, which shares the test's memory until it starts a program: nothing is
// allocated there, and no sanitizer marks are left on a stack frame that never returns.
__attribute__((no_sanitize_address)) void startFromDescriptorWithoutProc(const ForeignStart& start) {
    const int fd = ::open(start.helper, O_RDONLY);
    if (fd < 0 || ::dup2(fd, 100) < 0 || !hideProc() ||
        (start.inRootsFolder && !showInRootsFolder(start.planted)) ||
        !PrivateMounts::mountTmpfsRaw("/dev", "size=4k", MS_NOSUID) || ::mkdir("/dev/fd", 0755) != 0 ||
        ::symlink(start.inRootsFolder ? kRootsFolderFile : start.planted, "/dev/fd/100") != 0)
        ::_exit(kNoPrivateMounts);
    ::fexecve(100, const_cast<char**>(start.arguments), environ);
    ::_exit(kNoPrivateMounts + 1);
}

// The program with its library search path (DT_RUNPATH) read one character on, "/a/b" as "a/b", a
// folder under the working directory: a change to its dynamic section alone, in the segment the loader
// writes. Empty when it has no such path.
QByteArray withRunpathMoved(QByteArray elf) {
    ElfW(Ehdr) header{};
    if (elf.size() < qsizetype(sizeof header))
        return {};
    std::memcpy(&header, elf.constData(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        const qsizetype at = qsizetype(header.e_phoff) + qsizetype(i) * header.e_phentsize;
        if (at + qsizetype(sizeof segment) > elf.size())
            return {};
        std::memcpy(&segment, elf.constData() + at, sizeof segment);
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (qsizetype entryAt = qsizetype(segment.p_offset);
             entryAt + qsizetype(sizeof(ElfW(Dyn))) <= qsizetype(segment.p_offset + segment.p_filesz) &&
             entryAt + qsizetype(sizeof(ElfW(Dyn))) <= elf.size();
             entryAt += qsizetype(sizeof(ElfW(Dyn)))) {
            ElfW(Dyn) entry{};
            std::memcpy(&entry, elf.constData() + entryAt, sizeof entry);
            if (entry.d_tag != DT_RUNPATH)
                continue;
            entry.d_un.d_val += 1;
            std::memcpy(elf.data() + entryAt, &entry, sizeof entry);
            return elf;
        }
    }
    return {};
}

} // namespace

class TestTunHelper : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    QString m_runtimeDir;
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;

    // What the app writes in TUN mode for the nodes of these share links; by default nodes of every kind
    // its share links give.
    QJsonObject appConfig(const QStringList& links = everyNodeKind()) const {
        QJsonArray outbounds;
        QList<QString> tags;
        for (const QString& link : links)
            if (!parseShareLink(link, outbounds, tags))
                qWarning() << "share link not parsed:" << link;
        return buildConfig(outbounds, tags, QStringLiteral("127.0.0.1:%1").arg(m_port),
                           QString::fromLatin1(kSecret), QStringLiteral("proxy"), true, tags.value(0));
    }

    static QStringList everyNodeKind() {
        return {"vless://00000000-0000-0000-0000-000000000001@192.0.2.1:443?security=reality&sni=example.com&"
                "fp=chrome&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab&type=ws&path=%2Fws&"
                "host=example.com&flow=xtls-rprx-vision#JP-VIP-1",
                "ss://"
                "YWVzLTI1Ni1nY206cHc=@192.0.2.2:8388?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Da.example"
                "#US-VIP-2",
                "ss://"
                "YWVzLTI1Ni1nY206cHc=@192.0.2.4:443?plugin=v2ray-plugin%3Btls%3Bhost%3Da.example%3Bpath%3D"
                "%2Fws%3Bmode%3Dwebsocket%3Bmux%3D4#SG-VIP-4",
                "hysteria2://pw@192.0.2.3:443?sni=example.com&obfs=salamander&obfs-password=o#HK-VIP-3"};
    }

    int controllerStatus(const QString& path, const QByteArray& secret) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + secret);
        std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(10000);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    QString storedConfigPath() const { return m_runtimeDir + QStringLiteral("/config.json"); }

private slots:
    void initTestCase() {
        // The test's own network namespace (tests/isolated.sh --netns) holds loopback only.
        if (!qEnvironmentVariableIsEmpty("TERVO_TEST_NETNS"))
            QCOMPARE(QProcess::execute(QStringLiteral("ip"),
                                       {QStringLiteral("addr"), QStringLiteral("add"),
                                        QString::fromLatin1(kThisMachine) + QStringLiteral("/32"),
                                        QStringLiteral("dev"), QStringLiteral("lo")}),
                     0);
    }

    void init() {
        QVERIFY(m_scratch.isValid());
        m_runtimeDir = m_scratch.filePath(
            QStringLiteral("run-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        m_port = freePort();
    }

    void acceptsWhatTheAppWrites_data() {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<int>("outbounds");
        QTest::addColumn<QString>("extraRuleSet");
        QTest::newRow("every node kind") << everyNodeKind() << 6 << QString();
        // A rule set of the user's own in the data folder is named neither in the route nor in the DNS
        // rules in TUN mode.
        QTest::newRow("an extra address rule set in the data folder") << everyNodeKind() << 6 << "geoip-xx";
        QTest::newRow("an extra site rule set in the data folder") << everyNodeKind() << 6 << "geosite-xx";
        const QString vless = QStringLiteral("vless://00000000-0000-0000-0000-000000000001@192.0.2.1:443?"
                                             "security=tls&sni=a.example&alpn=h2,http%2F1.1&");
        QTest::newRow("every transport, and nodes without options")
            << QStringList{vless + "type=tcp#tcp",
                           vless + "type=ws&path=%2Fws%3Fed%3D2048&host=a.example#ws",
                           vless + "type=grpc&serviceName=svc.name#grpc",
                           vless + "type=http&path=%2Fh&host=a.example#http",
                           vless + "type=quic#quic",
                           vless + "type=httpupgrade&path=%2Fu&host=a.example#httpupgrade",
                           "vless://00000000-0000-0000-0000-000000000001@192.0.2.1:443#plain",
                           "ss://YWVzLTI1Ni1nY206cHc=@192.0.2.2:8388#ss-plain",
                           "hy2://pw@192.0.2.3:443#hy2-plain"}
            << 11 << QString();
    }

    // Everything the app writes passes; the paths in it are replaced by the helper's own.
    void acceptsWhatTheAppWrites() {
        QFETCH(QStringList, links);
        QFETCH(int, outbounds);
        QFETCH(QString, extraRuleSet);
        const QString extra = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                              QStringLiteral("/rules/") + extraRuleSet + QStringLiteral(".srs");
        const auto removeExtra = qScopeGuard([&extra] { QFile::remove(extra); });
        if (!extraRuleSet.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(extra).path()));
            QFile copy(extra);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            QFile bundled(QStringLiteral(":/rules/geoip-ru.srs"));
            QVERIFY(bundled.open(QIODevice::ReadOnly));
            copy.write(bundled.readAll());
        }
        const QJsonObject config = appConfig(links);
        QCOMPARE(config["outbounds"].toArray().size(), outbounds);
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QCOMPARE(helper.send(QJsonDocument(config).toJson()), QByteArray("ok"));

        QCOMPARE(QFileInfo(m_runtimeDir).permissions() & 0x0077, QFileDevice::Permissions());
        QFile stored(storedConfigPath());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.permissions() & 0x0077, QFileDevice::Permissions());
        const QJsonObject written = QJsonDocument::fromJson(stored.readAll()).object();
        QCOMPARE(written["outbounds"], config["outbounds"]);
        QCOMPARE(written["dns"], config["dns"]);
        // In the folder the helper holds as its working directory, never by the folder's name again.
        QCOMPARE(written["experimental"]["cache_file"]["path"].toString(), QStringLiteral("./cache.db"));
        const QJsonArray ruleSets = written["route"]["rule_set"].toArray();
        QVERIFY(!ruleSets.isEmpty());
        QVERIFY(!QJsonDocument(written).toJson().contains("-xx"));
        for (const QJsonValue& ruleSet : ruleSets)
            QVERIFY2(!ruleSet["path"].toString().startsWith(QDir::homePath()), qPrintable(ruleSet["path"].toString()));

        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 200);
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), "wrong"), 401);
    }

    void refusesConfiguration_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("says");
        QTest::addColumn<Mutation>("mutate");
        // A row whose configuration is the app's, changed.
        const auto row = [](const char* name) -> QTestData& {
            return QTest::newRow(name) << QByteArray() << QByteArray();
        };
        const auto edit = [row](const char* name, Mutation mutation) { row(name) << mutation; };
        const auto firstOutbound = [](QJsonObject& config, const std::function<void(QJsonObject&)>& change) {
            QJsonArray outbounds = config["outbounds"].toArray();
            QJsonObject node = outbounds[0].toObject();
            change(node);
            outbounds[0] = node;
            config["outbounds"] = outbounds;
        };
        edit("unknown top-level key", [](QJsonObject& c) { c["services"] = QJsonArray(); });
        edit("unknown outbound key", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["detour_command"] = "sh"; });
        });
        edit("certificate path", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) {
                QJsonObject tls = n["tls"].toObject();
                tls["certificate_path"] = "/etc/shadow";
                n["tls"] = tls;
            });
        });
        edit("unknown outbound type", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["type"] = "socks"; });
        });
        edit("port as text", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["server_port"] = "443"; });
        });
        // Past any integer type: the check must not convert it before it knows the range.
        edit("port past any integer", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["server_port"] = 8e88; });
        });
        edit("port not a whole number", [firstOutbound](QJsonObject& c) {
            firstOutbound(c, [](QJsonObject& n) { n["server_port"] = 443.5; });
        });
        edit("plugin program path", [](QJsonObject& c) {
            QJsonArray outbounds = c["outbounds"].toArray();
            QJsonObject node = outbounds[1].toObject();
            node["plugin"] = "/tmp/plugin";
            outbounds[1] = node;
            c["outbounds"] = outbounds;
        });
        edit("mixed inbound", [](QJsonObject& c) { c["inbounds"] = QJsonArray{createMixedProxy()}; });
        edit("a second inbound", [](QJsonObject& c) { c["inbounds"] = QJsonArray{createTun(), createMixedProxy()}; });
        edit("inbounds not a list", [](QJsonObject& c) { c["inbounds"] = createTun(); });
        edit("controller on every address", [](QJsonObject& c) {
            c["experimental"] = QJsonObject{
                {"clash_api", QJsonObject{{"external_controller", "0.0.0.0:9090"}, {"secret", "s"}}}};
        });
        edit("unknown rule set", [](QJsonObject& c) {
            QJsonObject route = c["route"].toObject();
            route["rule_set"] = QJsonArray{QJsonObject{
                {"tag", "../../etc/passwd"}, {"type", "local"}, {"format", "binary"}, {"path", "/etc/passwd"}}};
            c["route"] = route;
        });
        edit("remote rule set", [](QJsonObject& c) {
            QJsonObject route = c["route"].toObject();
            route["rule_set"] = QJsonArray{QJsonObject{{"tag", "geoip-cn"}, {"type", "remote"}}};
            c["route"] = route;
        });
        edit("no controller", [](QJsonObject& c) { c.remove("experimental"); });
        const auto controller = [row](const char* name, QJsonValue address, QJsonValue secret) {
            row(name) << Mutation([address, secret](QJsonObject& c) {
                c["experimental"] = QJsonObject{
                    {"clash_api", QJsonObject{{"external_controller", address}, {"secret", secret}}}};
            });
        };
        const QString secret = QString::fromLatin1(kSecret);
        controller("empty secret", "127.0.0.1:9090", "");
        controller("short secret", "127.0.0.1:9090", "0123456789abcdef0123456789abcde");
        controller("secret with other characters", "127.0.0.1:9090", secret.left(40) + "-_+/=");
        controller("secret not a text", "127.0.0.1:9090", 1234);
        controller("controller address with a newline", "127.0.0.1:9090\n", secret);
        controller("controller address with more after it", "127.0.0.1:9090 0.0.0.0:9091", secret);
        controller("controller on a privileged port", "127.0.0.1:631", secret);
        controller("controller port out of range", "127.0.0.1:65536", secret);
        controller("controller port with a leading zero", "127.0.0.1:09090", secret);
        controller("controller on another loopback form", "[::1]:9090", secret);
        const auto plugin = [row](const char* name, const char* pluginName, const char* options) {
            row(name) << Mutation([pluginName, options](QJsonObject& c) {
                QJsonArray outbounds = c["outbounds"].toArray();
                QJsonObject node = outbounds[1].toObject();
                if (*pluginName)
                    node["plugin"] = pluginName;
                else
                    node.remove("plugin");
                node["plugin_opts"] = options;
                outbounds[1] = node;
                c["outbounds"] = outbounds;
            });
        };
        plugin("plugin certificate file", "v2ray-plugin", "tls;host=a.example;cert=/etc/shadow");
        plugin("plugin certificate file in quic mode", "v2ray-plugin", "mode=quic;cert=/etc/shadow");
        plugin("plugin raw certificate", "v2ray-plugin", "tls;certRaw=MIIB");
        plugin("plugin unknown key", "obfs-local", "obfs=http;obfs-uri=/index");
        plugin("plugin key of the other plugin", "obfs-local", "obfs=tls;path=/ws");
        plugin("plugin option escaped into two", "v2ray-plugin", "host=a.example\\;cert=/etc/shadow");
        plugin("plugin option with a line break", "v2ray-plugin", "host=a.example\ncert=/etc/shadow");
        plugin("plugin mode not allowed", "v2ray-plugin", "mode=grpc");
        plugin("plugin key given twice", "v2ray-plugin", "host=a.example;host=b.example");
        plugin("obfs mode naming a file", "obfs-local", "obfs=/etc/shadow");
        plugin("plugin options without a plugin", "", "obfs=http");
        const auto interfaceName = [row](const char* name, const char* value) {
            row(name) << Mutation([value](QJsonObject& c) {
                QJsonObject tun = c["inbounds"].toArray()[0].toObject();
                tun["interface_name"] = value;
                c["inbounds"] = QJsonArray{tun};
            });
        };
        const auto stack = [row](const char* name, const char* value) {
            row(name) << Mutation([value](QJsonObject& c) {
                QJsonObject tun = c["inbounds"].toArray()[0].toObject();
                if (*value)
                    tun["stack"] = value;
                else
                    tun.remove("stack");
                c["inbounds"] = QJsonArray{tun};
            });
        };
        // Both open a listener on the TUN address that any local user may connect to.
        stack("mixed stack", "mixed");
        stack("system stack", "system");
        stack("no stack (the engine's default is mixed)", "");
        interfaceName("interface loopback", "lo");
        interfaceName("interface name with a newline", "tun0\n");
        interfaceName("interface name as a path", "../tun0");
        interfaceName("interface name too long", "tun0123456789abc");
        interfaceName("interface name in capitals", "TUN0");
        interfaceName("interface name empty", "");
        interfaceName("interface name of another device", "tun7");
        const auto tunKey = [row](const char* name, const char* key, QJsonValue value) {
            row(name) << Mutation([key, value](QJsonObject& c) {
                QJsonObject tun = c["inbounds"].toArray()[0].toObject();
                if (value.isUndefined())
                    tun.remove(QLatin1String(key));
                else
                    tun[QLatin1String(key)] = value;
                c["inbounds"] = QJsonArray{tun};
            });
        };
        tunKey("no interface name (the engine picks one)", "interface_name", QJsonValue::Undefined);
        tunKey("TUN address of a local network", "address", QJsonArray{"192.168.1.1/24"});
        tunKey("TUN address for every destination", "address", QJsonArray{"172.19.0.1/30", "0.0.0.0/1"});
        tunKey("TUN addresses in part", "address", QJsonArray{"172.19.0.1/30"});
        tunKey("no TUN address", "address", QJsonValue::Undefined);
        const auto dnsServer = [row](const char* name, const char* address) {
            row(name) << Mutation([address](QJsonObject& c) {
                QJsonObject dns = c["dns"].toObject();
                QJsonArray servers = dns["servers"].toArray();
                QJsonObject server = servers[2].toObject();
                server["address"] = address;
                servers[2] = server;
                dns["servers"] = servers;
                c["dns"] = dns;
            });
        };
        dnsServer("DNS server of the system", "local");
        dnsServer("DNS over TCP", "tcp://1.1.1.1");
        dnsServer("DNS answered with a code", "rcode://refused");
        dnsServer("DNS over HTTPS on another path", "https://1.1.1.1/query");
        dnsServer("direct DNS to another address", "192.0.2.53");
        // Without servers the engine asks the system's resolver, which answers from the machine's files.
        edit("no DNS section", [](QJsonObject& c) { c.remove("dns"); });
        edit("empty DNS section", [](QJsonObject& c) { c["dns"] = QJsonObject(); });
        const auto dns = [row](const char* name, std::function<void(QJsonObject&)> change) {
            row(name) << Mutation([change](QJsonObject& c) {
                QJsonObject section = c["dns"].toObject();
                change(section);
                c["dns"] = section;
            });
        };
        dns("a fourth DNS server", [](QJsonObject& d) {
            QJsonArray servers = d["servers"].toArray();
            servers.append(QJsonObject{{"tag", "dns_more"}, {"address", "192.0.2.53"}, {"detour", "direct"}});
            d["servers"] = servers;
        });
        dns("no DNS rules", [](QJsonObject& d) { d.remove("rules"); });
        dns("every name to the direct server", [](QJsonObject& d) { d["final"] = "dns_direct"; });
        dns("fake IPs turned off", [](QJsonObject& d) { d.remove("fakeip"); });
        const auto fakeIp = [row](const char* name, const char* key, const char* range) {
            row(name) << Mutation([key, range](QJsonObject& c) {
                QJsonObject section = c["dns"].toObject();
                QJsonObject fakeip = section["fakeip"].toObject();
                fakeip[QLatin1String(key)] = range;
                section["fakeip"] = fakeip;
                c["dns"] = section;
            });
        };
        // Other users' connections to a fake address would reach the machine's own services.
        fakeIp("fake IPs on loopback", "inet4_range", "127.0.0.0/8");
        fakeIp("fake IPs in a local network", "inet4_range", "192.168.0.0/16");
        fakeIp("fake IPs any text", "inet4_range", "fake");
        fakeIp("fake IPv6 on loopback", "inet6_range", "::1/128");
        // The engine passes every text on, to a request line, a header or a log line.
        const auto nodeText = [row](const char* name, int index, const char* key, QString value) {
            row(name) << Mutation([index, key, value](QJsonObject& c) {
                QJsonArray outbounds = c["outbounds"].toArray();
                QJsonObject node = outbounds[index].toObject();
                node[QLatin1String(key)] = value;
                outbounds[index] = node;
                c["outbounds"] = outbounds;
            });
        };
        nodeText("server with CR LF", 0, "server", "192.0.2.1\r\nX-Injected: 1");
        nodeText("node tag with an escape sequence", 0, "tag", "JP-VIP-1\x1b[2J");
        nodeText("password with NUL", 1, "password", QString::fromLatin1("pw\0more", 7));
        nodeText("password with a C1 control", 3, "password", QStringLiteral("pw\u0085"));
        // Each would end the request line or header early and start one of its own.
        const auto transport = [row, firstOutbound](const char* name, QJsonObject value) {
            row(name) << Mutation([firstOutbound, value](QJsonObject& c) {
                firstOutbound(c, [value](QJsonObject& n) { n["transport"] = value; });
            });
        };
        const QString nul = QString::fromLatin1("a.example\0b", 11);
        transport("websocket Host with CR LF",
                  {{"type", "ws"}, {"headers", QJsonObject{{"Host", "a.example\r\nX-Injected: 1"}}}});
        transport("websocket Host with LF",
                  {{"type", "ws"}, {"headers", QJsonObject{{"Host", "a.example\nX-Injected: 1"}}}});
        transport("websocket Host with NUL", {{"type", "ws"}, {"headers", QJsonObject{{"Host", nul}}}});
        transport("websocket path with CR LF", {{"type", "ws"}, {"path", "/ws\r\nX-Injected: 1"}});
        transport("http host list with LF", {{"type", "http"}, {"host", QJsonArray{"a.example", "b\nX: 1"}}});
        transport("httpupgrade host with CR", {{"type", "httpupgrade"}, {"host", "a.example\rX: 1"}});
        transport("grpc service name with LF", {{"type", "grpc"}, {"service_name", "svc\nX: 1"}});
        const auto serverName = [row, firstOutbound](const char* name, QString value) {
            row(name) << Mutation([firstOutbound, value](QJsonObject& c) {
                firstOutbound(c, [value](QJsonObject& n) {
                    QJsonObject tls = n["tls"].toObject();
                    tls["server_name"] = value;
                    n["tls"] = tls;
                });
            });
        };
        serverName("TLS server name with NUL", nul);
        serverName("TLS server name with DEL", "a.example\x7f");
        // The engine dials a node with the node's own protocol, past its guard: at the controller's port on
        // this machine the root engine would talk to its own controller.
        const auto onController = [firstOutbound](const char* name, const char* server) {
            const QByteArray says("config.outbounds[0]: the node is this machine at the port of the engine's "
                                  "controller at 127.0.0.1:");
            QTest::newRow(name) << QByteArray() << says << Mutation([firstOutbound, server](QJsonObject& c) {
                const QString controller =
                    std::as_const(c)["experimental"]["clash_api"]["external_controller"].toString();
                firstOutbound(c, [server, controller](QJsonObject& n) {
                    n["server"] = server;
                    n["server_port"] = controller.section(u':', -1).toInt();
                });
            });
        };
        onController("node at the controller", "127.0.0.1");
        onController("node on another loopback address at the controller's port", "127.0.0.2");
        onController("node on IPv6 loopback at the controller's port", "::1");
        onController("node on IPv6 loopback in brackets at the controller's port", "[::1]");
        onController("node on IPv4-mapped loopback at the controller's port", "::ffff:127.0.0.1");
        onController("node on the unspecified address at the controller's port", "0.0.0.0");
        onController("node on the unspecified IPv6 address at the controller's port", "::");
        onController("node named localhost at the controller's port", "localhost");
        onController("node named under localhost at the controller's port", "Node.LOCALHOST.");
        onController("node on this machine's other address at the controller's port", kThisMachine);
        QTest::newRow("byte-order mark before it")
            << QByteArray("\xEF\xBB\xBF") << QByteArray() << Mutation([](QJsonObject&) {});
        QTest::newRow("not JSON") << QByteArray("inbounds: tun\n") << QByteArray() << Mutation();
        QTest::newRow("JSON list") << QByteArray("[]") << QByteArray() << Mutation();
    }

    // Refused before anything is stored or started; the helper stays and answers, saying `says` where a
    // row names it. With a mutation, `raw` holds what goes before the mutated configuration.
    void refusesConfiguration() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, says);
        QFETCH(Mutation, mutate);
        if (mutate) {
            QJsonObject config = appConfig();
            mutate(config);
            raw += QJsonDocument(config).toJson();
        }
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        const QByteArray answer = helper.send(raw);
        QVERIFY2(answer.startsWith("error configuration refused"), answer.constData());
        QVERIFY2(answer.contains(says), answer.constData());
        QVERIFY(!QFileInfo::exists(storedConfigPath()));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 0);
        QCOMPARE(helper.stop(), QByteArray("ok"));
    }

    void refusesRuntimeFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("startedByPkexec");
        QTest::newRow("link to a folder") << "link" << false;
        QTest::newRow("link to nowhere") << "dangling" << false;
        QTest::newRow("link in a leading part") << "leading link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("chosen under pkexec") << "none" << true;
        QTest::newRow("parent writable by everyone") << "open parent" << false;
        QTest::newRow("parent shared like /tmp") << "sticky parent" << false;
    }

    // The folder is never taken through a link, and only a helper the caller runs as itself may choose it.
    void refusesRuntimeFolder() {
        QFETCH(QString, kind);
        QFETCH(bool, startedByPkexec);
        const QString target = m_scratch.filePath(QStringLiteral("target-%1").arg(kind));
        if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, m_runtimeDir));
        } else if (kind == QLatin1String("leading link")) {
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, m_runtimeDir));
            m_runtimeDir += QStringLiteral("/run");
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, m_runtimeDir));
        } else if (kind == QLatin1String("file")) {
            QFile file(m_runtimeDir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind.endsWith(QLatin1String("parent"))) {
            // Whoever may write there could put another folder in the runtime folder's place.
            QVERIFY(QDir().mkpath(target));
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), kind.startsWith("sticky") ? 01777 : 0777),
                     0);
            m_runtimeDir = target + QStringLiteral("/run");
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (startedByPkexec)
            environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(1000));

        Helper helper;
        QVERIFY(helper.start(m_runtimeDir, environment));
        QVERIFY(helper.process.waitForFinished(waitMs(10000)));
        QVERIFY(helper.process.exitCode() != 0);
        QVERIFY(!helper.process.readAllStandardOutput().contains("ready"));
        // Nothing was made or changed through the link.
        if (kind.endsWith(QLatin1String("link")))
            QVERIFY(QDir(target).isEmpty());
        else if (!kind.endsWith(QLatin1String("parent")))
            QVERIFY(!QFileInfo::exists(target));
        if (startedByPkexec || kind.endsWith(QLatin1String("parent")))
            QVERIFY(!QFileInfo::exists(m_runtimeDir));
    }

    // The tests' helper (no pkexec) starts the engine only in a namespace with nothing but loopback, as
    // the test wrapper makes it: a network interface more means it may be the machine's own namespace.
    void startsOnlyInItsOwnNamespace() {
        if (QProcess::execute("ip", {"tuntap", "add", "dev", "tervo-probe0", "mode", "tun"}) != 0)
            QSKIP("no right to add a network interface in this namespace");
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        const QByteArray answer = helper.send(QJsonDocument(appConfig()).toJson());
        QCOMPARE(QProcess::execute("ip", {"tuntap", "del", "dev", "tervo-probe0", "mode", "tun"}), 0);
        QCOMPARE(answer,
                 QByteArray("error a test helper runs the engine only in a network namespace of its own"));
        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
    }

    // The folder's owner swaps it once the helper is ready: the engine still runs what was checked,
    // from the folder the helper holds, not the configuration put in its place.
    void runsWhatWasChecked() {
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QVERIFY(QDir().rename(m_runtimeDir, m_runtimeDir + QStringLiteral(".checked")));
        QVERIFY(QDir().mkpath(m_runtimeDir));
        const quint16 plantedPort = freePort();
        QJsonObject planted = appConfig();
        planted["experimental"] = QJsonObject{
            {"clash_api", QJsonObject{{"external_controller", QStringLiteral("0.0.0.0:%1").arg(plantedPort)},
                                      {"secret", QString::fromLatin1(kSecret)}}}};
        const QByteArray plantedText = QJsonDocument(planted).toJson();
        QFile plantedFile(storedConfigPath());
        QVERIFY(plantedFile.open(QIODevice::WriteOnly));
        plantedFile.write(plantedText);
        plantedFile.close();

        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 200);
        QTcpServer plantedListener;
        QVERIFY(plantedListener.listen(QHostAddress::Any, plantedPort));
        QVERIFY(plantedFile.open(QIODevice::ReadOnly));
        QCOMPARE(plantedFile.readAll(), plantedText);
        QVERIFY(QFileInfo::exists(m_runtimeDir + QStringLiteral(".checked/config.json")));
    }

    // One helper per runtime folder: a second one is refused in place of "ready", names the one that holds
    // the folder (whose app, this test, still runs) and touches nothing; the first one's exit removes its
    // configuration and the engine's cache.
    void oneHelperAtATime() {
        Helper first;
        QVERIFY(first.start(m_runtimeDir));
        QCOMPARE(first.reply(), QByteArray("ready"));
        QCOMPARE(first.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
        const QByteArray stored = [this] {
            QFile file(storedConfigPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!stored.isEmpty());

        Helper second;
        QVERIFY(second.start(m_runtimeDir));
        QCOMPARE(second.reply(),
                 QStringLiteral("error another TUN helper is already running (process %1 of user %2)")
                     .arg(first.process.processId())
                     .arg(::getuid())
                     .toUtf8());
        QVERIFY(second.process.waitForFinished(waitMs(10000)));
        QCOMPARE(second.process.exitCode(), 4);
        QFile file(storedConfigPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 200);

        // The engine keeps its cache there while it runs.
        QFile cache(m_runtimeDir + QStringLiteral("/cache.db"));
        QVERIFY(cache.exists());
        first.process.closeWriteChannel();
        QVERIFY(first.process.waitForFinished(waitMs(10000)));
        QVERIFY(!QFileInfo::exists(storedConfigPath()));
        QVERIFY(!QFileInfo::exists(cache.fileName()));
        // The folder is free again.
        Helper next;
        QVERIFY(next.start(m_runtimeDir));
        QCOMPARE(next.reply(), QByteArray("ready"));
    }

    void ignoresEnvironment_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("message pattern") << "QT_MESSAGE_PATTERN" << "LEAKED %{message}";
        QTest::newRow("logging rules") << "QT_LOGGING_RULES" << "*.warning=false";
        QTest::newRow("config folder") << "XDG_CONFIG_HOME" << "<home>/.config";
        QTest::newRow("home folder") << "HOME" << "<home>";
    }

    // A refusal is logged the helper's own way, whatever the caller's environment says; the caller's
    // folders are not read (their logging file would silence it) and nothing is written there.
    void ignoresEnvironment() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        const QString home = m_scratch.filePath(QStringLiteral("home-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/QtProject")));
        QFile rules(home + QStringLiteral("/.config/QtProject/qtlogging.ini"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("[Rules]\n*.warning=false\n");
        rules.close();
        const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(name, QString(value).replace(QLatin1String("<home>"), home));
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir, environment));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QVERIFY(helper.send("{}").startsWith("error configuration refused"));
        helper.process.closeWriteChannel();
        QVERIFY(helper.process.waitForFinished(waitMs(10000)));
        const QByteArray diagnostics = helper.process.readAllStandardError();
        QVERIFY2(diagnostics.contains("[TunHelper] Refused:"), diagnostics.constData());
        QVERIFY2(!diagnostics.contains("LEAKED"), diagnostics.constData());
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // The engine sees none of the caller's environment either (its runtime copies the environment when
    // its library loads): a time zone the caller set does not reach the times of its lines. Those lines
    // are plain text, without a terminal's colour codes.
    void engineGetsNoneOfTheCallerEnvironment() {
        const QByteArray zone = "Asia/Tokyo";
        if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
            QSKIP("no time zone data");
        if (QDateTime::currentDateTime().offsetFromUtc() == 9 * 3600)
            QSKIP("the machine's own time zone is the caller's here");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir, environment));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
        QCOMPARE(helper.stop(), QByteArray("ok"));
        helper.process.closeWriteChannel();
        QVERIFY(helper.process.waitForFinished(waitMs(10000)));
        const QByteArray lines = helper.process.readAllStandardError();
        QVERIFY2(lines.contains("sing-box started"), lines.constData());
        QVERIFY2(!lines.contains("+0900"), lines.constData());
        QVERIFY2(!lines.contains('\x1b'), lines.constData());
    }

    void stopsEngine_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("app says stop") << "stop" << 0;
        QTest::newRow("pipe closes (app gone)") << "close" << 0;
        QTest::newRow("SIGHUP (terminal closed)") << "signal" << int(SIGHUP);
        QTest::newRow("SIGINT") << "signal" << int(SIGINT);
        QTest::newRow("SIGTERM") << "signal" << int(SIGTERM);
    }

    // However the helper is told to end, it stops the engine and leaves neither the configuration (node
    // credentials, the controller secret) nor the engine's cache behind.
    void stopsEngine() {
        QFETCH(QString, how);
        QFETCH(int, signalNumber);
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 200);
        // The engine keeps its cache there while it runs (never truncate it under the engine's map).
        QFile cache(m_runtimeDir + QStringLiteral("/cache.db"));
        QVERIFY(cache.exists());

        if (how == QLatin1String("stop")) {
            QCOMPARE(helper.stop(), QByteArray("ok"));
            QCOMPARE(helper.process.state(), QProcess::Running);
        } else {
            if (how == QLatin1String("close"))
                helper.process.closeWriteChannel();
            else
                QCOMPARE(::kill(pid_t(helper.process.processId()), signalNumber), 0);
            QVERIFY(helper.process.waitForFinished(waitMs(10000)));
            QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(helper.process.exitCode(), 0);
            QVERIFY(!QFileInfo::exists(storedConfigPath()));
            QVERIFY(!QFileInfo::exists(cache.fileName()));
        }
        // The controller's port is free again: the engine is really gone.
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 0);
        QTcpServer port;
        QVERIFY(port.listen(QHostAddress::LocalHost, m_port));
    }

    // Ctrl+Z in the terminal the app runs in stops the app's process group, which the helper was started
    // in: the helper keeps running its engine and answering.
    void terminalStopLeavesHelperRunning() {
        QProcess group;
        group.setChildProcessModifier([] { ::setpgid(0, 0); });
        group.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(group.waitForStarted(waitMs(10000)));
        const auto groupId = pid_t(group.processId());
        Helper helper;
        QVERIFY(helper.start(m_runtimeDir, QProcessEnvironment::systemEnvironment(),
                             [groupId] { ::setpgid(0, groupId); }));
        QCOMPARE(helper.reply(), QByteArray("ready"));
        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));

        QCOMPARE(::kill(-groupId, SIGTSTP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(processState(groupId), 'T', waitMs(10000));
        const char helperState = processState(helper.process.processId());
        const QByteArray answer = helper.stop();
        ::kill(-groupId, SIGCONT);
        group.kill();
        group.waitForFinished(waitMs(10000));
        QVERIFY(helperState != 'T');
        QCOMPARE(answer, QByteArray("ok"));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 0);
    }

    void keepsItsName_data() {
        QTest::addColumn<bool>("withoutProc");
        QTest::newRow("proc mounted") << false;
        QTest::newRow("proc not mounted") << true;
    }

    // Started again with an environment of its own, the helper keeps its name for ps, top, ss and pkill,
    // also where /proc is not mounted (then from the file it was started by, once), and runs the engine.
    void keepsItsName() {
        QFETCH(bool, withoutProc);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TERVO_CALLER_ONLY"), QStringLiteral("1"));
        Helper helper;
        // Without /proc it starts again only from a file in root's folders, as installed.
        const QByteArray helperPath = QFile::encodeName(helper.defaultProgram());
        if (withoutProc)
            helper.program = QString::fromLatin1(kRootsFolderFile);
        QVERIFY(helper.start(m_runtimeDir, environment, [withoutProc, &helperPath] {
            if (withoutProc && (!hideProc() || !showInRootsFolder(helperPath.constData())))
                ::_exit(kNoPrivateMounts);
        }));
        const QByteArray first = helper.reply();
        if (first.isEmpty() && helper.process.waitForFinished(waitMs(10000)) &&
            helper.process.exitCode() == kNoPrivateMounts)
            QSKIP("no right to make a mount namespace without /proc (the tests' CI runs as root)");
        QCOMPARE(first, QByteArray("ready"));
        const qint64 pid = helper.process.processId();
        const auto read = [pid](const char* name) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The kernel keeps 15 characters of a name.
        const QByteArray name = QByteArray("tervo-tun-helper").left(15);
        QCOMPARE(read("comm"), name + '\n');
        QCOMPARE(read("cmdline").split('\0').value(0), QFile::encodeName(helper.process.program()));
        QVERIFY2(!read("environ").contains("TERVO_CALLER_ONLY"), read("environ").constData());
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), QString::fromLatin1(name)});
        QVERIFY(pgrep.waitForFinished(waitMs(10000)));
        QVERIFY2(pgrep.readAllStandardOutput().split('\n').contains(QByteArray::number(pid)),
                 "not matched by its name");

        QCOMPARE(helper.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
        QCOMPARE(controllerStatus(QStringLiteral("/configs"), kSecret), 200);
        QCOMPARE(helper.stop(), QByteArray("ok"));
        helper.process.closeWriteChannel();
        QVERIFY(helper.process.waitForFinished(waitMs(10000)));
        // The engine's lines still reach the app.
        const QByteArray lines = helper.process.readAllStandardError();
        QVERIFY2(lines.contains("sing-box started"), lines.constData());
    }

    void neverStartsAnotherFileInItsPlace_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("inRootsFolder");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("another program") << "shell" << false << QByteArray("/dev/fd/100 holds another program");
        const QByteArray writable = "/dev/fd/100 may be written by a user other than root";
        // Its loaded code and constants are this program's: its library search path, in the segment
        // the loader writes, names a folder under the working directory.
        QTest::newRow("this program with another library path, in a folder every user may write")
            << "other library path" << false << writable;
        QTest::newRow("a copy of this program, owned by another user, in root's folder")
            << "other owner" << true << writable;
    }

    // Where /proc is not mounted the helper starts again from the path it was started by: only a file of
    // this very program that no user but root could have written. Here that path is /dev/fd/<n> (the
    // helper started from a descriptor), and leads to a file put there in its place.
    void neverStartsAnotherFileInItsPlace() {
        QFETCH(QString, planted);
        QFETCH(bool, inRootsFolder);
        QFETCH(QByteArray, refusal);
        const QString helperFile = Helper::defaultProgram();
        const QString folder = m_scratch.filePath(QStringLiteral("planted-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString plantedFile = folder + QStringLiteral("/tervo-tun-helper");
        if (planted == QLatin1String("shell")) {
            QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), plantedFile));
        } else {
            QFile genuine(helperFile);
            QVERIFY(genuine.open(QIODevice::ReadOnly));
            QByteArray content = genuine.readAll();
            if (planted == QLatin1String("other library path")) {
                content = withRunpathMoved(content);
                QVERIFY(!content.isEmpty());
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            }
            QFile copy(plantedFile);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            QCOMPARE(copy.write(content), content.size());
            copy.close();
            QVERIFY(copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadOther | QFileDevice::ExeOther));
            if (planted == QLatin1String("other owner") &&
                ::chown(QFile::encodeName(plantedFile).constData(), 65534, 65534) != 0)
                QSKIP("no right to give a file to another user (the tests' CI runs as root)");
        }
        const QByteArray helperPath = QFile::encodeName(helperFile);
        const QByteArray plantedPath = QFile::encodeName(plantedFile);
        const QByteArray runtimeDir = QFile::encodeName(m_runtimeDir);
        const ForeignStart start{helperPath.constData(), plantedPath.constData(), inRootsFolder,
                                 {helperPath.constData(), "--runtime-dir", runtimeDir.constData(), nullptr}};
        QProcess process;
        process.setChildProcessModifier([&start] { startFromDescriptorWithoutProc(start); });
        process.start(QStringLiteral("/bin/false"), {});
        QVERIFY(process.waitForFinished(waitMs(20000)));
        if (process.exitCode() == kNoPrivateMounts)
            QSKIP("no right to make a mount namespace without /proc (the tests' CI runs as root)");
        const QByteArray diagnostics = process.readAllStandardError();
        QVERIFY2(diagnostics.contains(refusal), diagnostics.constData());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(!process.readAllStandardOutput().contains("ready"));
    }

    // A helper killed outright cannot clean up: the next one in the folder removes what it left.
    void nextHelperRemovesWhatAKilledOneLeft() {
        {
            Helper killed;
            QVERIFY(killed.start(m_runtimeDir));
            QCOMPARE(killed.reply(), QByteArray("ready"));
            QCOMPARE(killed.send(QJsonDocument(appConfig()).toJson()), QByteArray("ok"));
            killed.process.kill();
            QVERIFY(killed.process.waitForFinished(waitMs(10000)));
        }
        QVERIFY(QFileInfo::exists(storedConfigPath()));
        Helper next;
        QVERIFY(next.start(m_runtimeDir));
        QCOMPARE(next.reply(), QByteArray("ready"));
        QVERIFY(!QFileInfo::exists(storedConfigPath()));
    }
};

QTEST_GUILESS_MAIN(TestTunHelper)
#include "tst_tunhelper.moc"
