// The engine configuration builder and the rule-set files it copies into the data folder.
#include "config.h"
#include "privatemounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// Checks the engine configuration builder by comparing the JSON it returns with documents written
// out here, and the rule-set files it leaves behind with the copies bundled as resources. Qt Test
// calls init() before each data row, so a row starts without a rules folder and puts down just
// what it needs. Expected texts pass through json(), which fills in the real data folder. The
// full-disk case depends on the private mounts, entered by a global before main() runs.
class ConfigTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void buildsWholeConfiguration_data();
    void buildsWholeConfiguration();
    void emptyTagListBuildsNothing();
    void outbounds_data();
    void outbounds();
    void experimental_data();
    void experimental();
    void rewritesDifferingRuleSets_data();
    void rewritesDifferingRuleSets();
    void declaresExtraRuleSets();
    void buildsWithoutRulesDirectory();
    void ruleSetsStayWholeOnAFullDisk();
};

namespace {

// Worked out at each call and not kept in a global: the application name is part of this path, and
// globals are initialised before the application object exists.
QString dataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString rulesDir() {
    return dataDir() + "/rules";
}

// The disk writer, which writes the rule sets out, starts later and so shares this namespace's mounts.
const QString privateMounts = PrivateMounts::enter();

// Expected documents name the data folder as @DATA@.
QJsonValue json(QByteArray text) {
    // The path goes in as it is, before parsing, so it must hold nothing that JSON would need
    // escaped, such as a quote or a backslash.
    text.replace("@DATA@", dataDir().toUtf8());
    QJsonParseError error;
    // The brackets let one function serve objects and arrays: {"a":1} becomes [{"a":1}], and
    // element 0 is the value itself. The caller then picks toObject() or toArray().
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    // Without this stop a typing slip in an expected text would parse to nothing and turn into an
    // empty object or array, which a faulty build might even match.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expected JSON: %s", qPrintable(error.errorString()));
    return document.array().at(0);
}

// Expected when the rule-set files could be put in place. The geosite-cn rule depends on its file
// and drops out in buildsWithoutRulesDirectory(). Member order is free in these comparisons, but
// the order inside arrays counts.
const QByteArray Dns = R"({
    "servers":[{"tag":"dns_fakeip","address":"fakeip"},
               {"tag":"dns_proxy","address":"https://1.1.1.1/dns-query","address_resolver":"dns_direct","detour":"proxy"},
               {"tag":"dns_direct","address":"223.5.5.5","detour":"direct"}],
    "rules":[{"outbound":"any","server":"dns_direct"},
             {"rule_set":["geosite-cn"],"server":"dns_direct"},
             {"query_type":["A","AAAA"],"server":"dns_fakeip"}],
    "final":"dns_proxy",
    "fakeip":{"enabled":true,"inet4_range":"198.18.0.0/15","inet6_range":"fc00::/18"},
    "independent_cache":true})";

// Each tag is the file name without ".srs", and the entries come sorted by name. The
// private-address rule names no rule set, so it survives when there are no files.
const QByteArray Route = R"({
    "rule_set":[{"tag":"geoip-cn","type":"local","format":"binary","path":"@DATA@/rules/geoip-cn.srs"},
                {"tag":"geoip-ir","type":"local","format":"binary","path":"@DATA@/rules/geoip-ir.srs"},
                {"tag":"geoip-ru","type":"local","format":"binary","path":"@DATA@/rules/geoip-ru.srs"},
                {"tag":"geosite-cn","type":"local","format":"binary","path":"@DATA@/rules/geosite-cn.srs"}],
    "rules":[{"protocol":"dns","action":"hijack-dns"},
             {"ip_is_private":true,"outbound":"direct"},
             {"rule_set":["geosite-cn"],"outbound":"direct"},
             {"rule_set":["geoip-cn","geoip-ir","geoip-ru"],"outbound":"direct"}],
    "final":"proxy",
    "auto_detect_interface":true})";

// The nodes serve as input and again as part of the expected outbounds, so the builder has to pass
// them through unchanged, nested objects such as B's "tls" included.
const QByteArray NodeA = R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"u"})";
const QByteArray NodeB =
    R"({"type":"hysteria2","tag":"B","server":"b.example","server_port":8443,"password":"p",
                             "tls":{"enabled":true}})";

// The tun flag changes the single inbound and nothing else in the document.
QJsonObject wholeConfig(bool tun) {
    const QByteArray inbound =
        tun ? R"({"type":"tun","tag":"tun-in","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"auto_route":true,
                  "strict_route":true,"sniff":true,"stack":"gvisor","mtu":1500,"interface_name":"tun0"})"
            : R"({"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":1080,"sniff":true})";
    // The pieces are joined before json() sees them, so the @DATA@ marks inside Route and those
    // written here are replaced in one pass.
    return json(R"({
        "outbounds":[)" +
                NodeA + "," + NodeB + R"(,
            {"type":"selector","tag":"proxy","outbounds":["A","B"],"interrupt_exist_connections":true,"default":"B"},
            {"type":"direct","tag":"direct"}],
        "log":{"level":"info","timestamp":true},
        "dns":)" +
                Dns + R"(,
        "inbounds":[)" +
                inbound + R"(],
        "route":)" +
                Route + R"(,
        "experimental":{"cache_file":{"enabled":true,"path":"@DATA@/cache.db","store_fakeip":true},
                        "clash_api":{"external_controller":"127.0.0.1:9090","secret":"s3cret"}}})")
        .toObject();
}

} // namespace

void ConfigTest::init() {
    // Removes the folder with whatever an earlier row left in it; a folder that is not there is no
    // error.
    QDir(rulesDir()).removeRecursively();
    // buildsWithoutRulesDirectory() leaves a plain file under this name, which removeRecursively()
    // does not touch. In the usual case there is nothing to remove and the result is ignored.
    QFile::remove(rulesDir());
}

void ConfigTest::buildsWholeConfiguration_data() {
    QTest::addColumn<bool>("tun");
    QTest::newRow("mixed proxy") << false;
    QTest::newRow("tun") << true;
}

void ConfigTest::buildsWholeConfiguration() {
    QFETCH(bool, tun);
    // The tag list fills the selector, and the last argument becomes its "default" because it is
    // one of those tags.
    const QJsonObject config = buildConfig(QJsonArray{json(NodeA), json(NodeB)}, {"A", "B"}, "127.0.0.1:9090",
                                           "s3cret", "proxy", tun, "B");
    QCOMPARE(config, wholeConfig(tun));

    // A fresh installation gets the shipped rule sets, readable by the owner only.
    QCOMPARE(QFileInfo(rulesDir()).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                               QFileDevice::WriteUser | QFileDevice::ExeUser);
    for (const char* name : {"geoip-cn.srs", "geoip-ir.srs", "geoip-ru.srs", "geosite-cn.srs"}) {
        const QFileInfo file(rulesDir() + "/" + name);
        QVERIFY2(file.isFile(), name);
        // Same layout without the execute bits: 0x6600.
        QCOMPARE(file.permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
}

void ConfigTest::emptyTagListBuildsNothing() {
    // Qt Test fails the case if this message does not come, so the empty result is tied to the
    // builder's own early exit.
    QTest::ignoreMessage(QtDebugMsg, "No valid configurations found");
    // A node is passed on purpose: the empty tag list alone decides that nothing is built.
    QCOMPARE(buildConfig(QJsonArray{json(NodeA)}, {}, "127.0.0.1:9090", "s", "proxy", true, "A"),
             QJsonObject());
}

void ConfigTest::outbounds_data() {
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("defaultTag");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray direct = R"({"type":"direct","tag":"direct"})";
    // Takes the members as ready JSON text. The extra part has to bring its own leading comma, and
    // is left out where no "default" is expected.
    const auto selector = [](const QByteArray& members, const QByteArray& extra = {}) {
        return R"({"type":"selector","tag":"proxy","outbounds":)" + members +
               R"(,"interrupt_exist_connections":true)" + extra + "}";
    };

    // A(1), B, A(2) becomes A(2), B: the later node replaces the earlier one in place and is not
    // appended.
    QTest::newRow("same tag: last node wins at the first position")
        << QByteArray(R"([{"tag":"A","n":1},{"tag":"B"},{"tag":"A","n":2}])") << QStringList{"A", "B"} << "A"
        << "[" + QByteArray(R"({"tag":"A","n":2},{"tag":"B"},)") +
               selector(R"(["A","B"])", R"(,"default":"A")") + "," + direct + "]";
    // The built-in outbound takes over the node's slot, so "direct" stands first here instead of
    // last.
    QTest::newRow("node tagged direct gives way to the direct outbound")
        << QByteArray(R"([{"type":"vless","tag":"direct"},{"tag":"X"}])") << QStringList{"X"} << "X"
        << "[" + direct + R"(,{"tag":"X"},)" + selector(R"(["X"])", R"(,"default":"X")") + "]";
    // The same replacement for the selector's own tag. The empty default tag also leaves "default"
    // out.
    QTest::newRow("node tagged like the selector gives way to it")
        << QByteArray(R"([{"type":"vless","tag":"proxy"},{"tag":"X"}])") << QStringList{"X"} << QString()
        << "[" + selector(R"(["X"])") + R"(,{"tag":"X"},)" + direct + "]";
    // "C" is not among the listed tags, so no "default" is written, while the tags need no
    // matching node.
    QTest::newRow("no nodes: selector still lists every tag")
        << QByteArray("[]") << QStringList{"A", "B"} << "C"
        << "[" + selector(R"(["A","B"])") + "," + direct + "]";
    QTest::newRow("default differing in case is not a member")
        << QByteArray(R"([{"tag":"B"}])") << QStringList{"B"} << "b"
        << "[" + QByteArray(R"({"tag":"B"},)") + selector(R"(["B"])") + "," + direct + "]";
    // The tag list limits the selector alone: node A remains an outbound though nothing selects
    // it.
    QTest::newRow("selector lists fewer tags than nodes")
        << QByteArray(R"([{"tag":"A"},{"tag":"B"}])") << QStringList{"B"} << QString()
        << "[" + QByteArray(R"({"tag":"A"},{"tag":"B"},)") + selector(R"(["B"])") + "," + direct + "]";
}

void ConfigTest::outbounds() {
    QFETCH(QByteArray, nodes);
    QFETCH(QStringList, tags);
    QFETCH(QString, defaultTag);
    QFETCH(QByteArray, expected);
    QCOMPARE(createOutbounds(json(nodes).toArray(), tags, "proxy", defaultTag), json(expected).toArray());
}

void ConfigTest::experimental_data() {
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray cache = R"("cache_file":{"enabled":true,"path":"@DATA@/cache.db","store_fakeip":true})";
    // The controller decides whether "clash_api" appears; a secret without one is dropped.
    QTest::newRow("no controller") << QString() << "ignored"
                                   << "{" + cache + "}";
    // An empty secret is still written out as "" and does not remove the member.
    QTest::newRow("controller with empty secret")
        << "127.0.0.1:9090" << QString()
        << "{" + cache + R"(,"clash_api":{"external_controller":"127.0.0.1:9090","secret":""}})";
}

void ConfigTest::experimental() {
    QFETCH(QString, controller);
    QFETCH(QString, secret);
    QFETCH(QByteArray, expected);
    QCOMPARE(createExperimental(controller, secret), json(expected).toObject());
}

void ConfigTest::rewritesDifferingRuleSets_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("cut short") << QByteArray("SRS\x01");
    QTest::newRow("changed") << QByteArray("mine");
    // The file exists but holds no bytes, so a mere check for existence would not be enough.
    QTest::newRow("empty") << QByteArray();
}

// A shipped rule set that differs from the program's copy is written again (the engine reads it at every
// connect); a rule set of another name stays as it is.
void ConfigTest::rewritesDifferingRuleSets() {
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(rulesDir()));
    QFile changed(rulesDir() + "/geoip-cn.srs");
    QVERIFY(changed.open(QIODevice::WriteOnly));
    changed.write(content);
    // Closing writes the buffered bytes out, so that the build below compares the real content.
    changed.close();
    QFile own(rulesDir() + "/geoip-xx.srs");
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("mine");
    own.close();

    // One tag is needed even without nodes, since an empty tag list would end the build early.
    buildConfig({}, {"A"}, {}, {}, "proxy", false, {});

    QFile bundled(":/rules/geoip-cn.srs");
    QVERIFY(bundled.open(QIODevice::ReadOnly));
    QVERIFY(changed.open(QIODevice::ReadOnly));
    QCOMPARE(changed.readAll(), bundled.readAll());
    // The file was created above with the process's default mode; after the rewrite it has to be
    // private to the owner.
    QCOMPARE(changed.permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("mine"));
    // A missing rule set is added in the same pass that repairs a differing one.
    QVERIFY(QFileInfo::exists(rulesDir() + "/geosite-cn.srs"));
}

void ConfigTest::declaresExtraRuleSets() {
    QVERIFY(QDir().mkpath(rulesDir()));
    // The files stay empty: they are picked by their ".srs" ending and not by content, so
    // notes.txt is passed over.
    for (const char* name : {"custom.srs", "GeoIP-test.srs", "notes.txt"}) {
        QFile file(rulesDir() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto entry = [](const QByteArray& tag, const QByteArray& file) {
        return R"({"tag":")" + tag + R"(","type":"local","format":"binary","path":"@DATA@/rules/)" + file +
               "\"}";
    };
    // The sort ignores case: by plain character codes "GeoIP-test" would come before "custom". The
    // extra sets are declared, but the routing rules name the shipped ones only.
    const QJsonObject expected =
        json(R"({"rule_set":[)" + entry("custom", "custom.srs") + "," + entry("geoip-cn", "geoip-cn.srs") +
             "," + entry("geoip-ir", "geoip-ir.srs") + "," + entry("geoip-ru", "geoip-ru.srs") + "," +
             entry("GeoIP-test", "GeoIP-test.srs") + "," + entry("geosite-cn", "geosite-cn.srs") + R"(],
            "rules":[{"protocol":"dns","action":"hijack-dns"},{"ip_is_private":true,"outbound":"direct"},
                     {"rule_set":["geosite-cn"],"outbound":"direct"},
                     {"rule_set":["geoip-cn","geoip-ir","geoip-ru"],"outbound":"direct"}],
            "final":"","auto_detect_interface":true})")
            .toObject();
    QCOMPARE(createRoute(QString()), expected);
}

void ConfigTest::buildsWithoutRulesDirectory() {
    // A plain file where the folder should be: nothing can be copied, the build still succeeds.
    QVERIFY(QDir().mkpath(dataDir()));
    QFile blocker(rulesDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QJsonObject config = buildConfig({}, {"A"}, {}, {}, "proxy", false, {});
    // With no files the whole "rule_set" member is gone, and so are the rules that would name a
    // set nobody declared.
    QCOMPARE(config.value("route").toObject(), json(R"({"rules":[{"protocol":"dns","action":"hijack-dns"},
                                                        {"ip_is_private":true,"outbound":"direct"}],
                                                        "final":"proxy","auto_detect_interface":true})")
                                                   .toObject());
    // The DNS part follows suit: of its three rules the one for geosite-cn is missing.
    QCOMPARE(
        config.value("dns").toObject().value("rules").toArray(),
        json(
            R"([{"outbound":"any","server":"dns_direct"},{"query_type":["A","AAAA"],"server":"dns_fakeip"}])")
            .toArray());
}

// On a full disk a rule set that differs from the program's copy keeps what it held (the engine would fail
// on an emptied one), and the log names it; with room again it is written.
void ConfigTest::ruleSetsStayWholeOnAFullDisk() {
    const QString noDisk = PrivateMounts::mountTmpfs(rulesDir(), "size=1m,mode=0700");
    // The returned text is empty on success and otherwise the reason for skipping, as where the
    // system does not allow such mounts.
    if (!noDisk.isEmpty())
        QSKIP(qPrintable(noDisk));
    // Runs on failed checks too, which leave the function early; otherwise the mount would still
    // be there when init() clears the folder for the next case.
    const auto unmount = qScopeGuard([] { PrivateMounts::unmount(rulesDir()); });
    const QStringList names = QDir(":/rules").entryList(QDir::Files);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) {
        QFile file(rulesDir() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old content has to be in place before the disk is filled, as there is no room for it
        // afterwards.
        QCOMPARE(file.write("mine"), 4);
    }
    QVERIFY(PrivateMounts::fill(rulesDir()));
    // One expected warning per file, so a rule set that fails without being named fails the case.
    // The path is escaped because it may hold characters with a meaning in a pattern.
    for (const QString& name : names)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^\\[Config\\] Could not write the rule set " +
                                                QRegularExpression::escape(rulesDir() + "/" + name) + " : "));

    configuredRuleSetFiles(false);

    for (const QString& name : names) {
        QFile file(rulesDir() + "/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
    }
    // No warning is announced for the second pass; the comparison below shows that each file now
    // holds the bundled bytes.
    QVERIFY(PrivateMounts::unfill(rulesDir()));
    configuredRuleSetFiles(false);
    for (const QString& name : names) {
        QFile file(rulesDir() + "/" + name);
        QFile bundled(":/rules/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly) && bundled.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == bundled.readAll(), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
