// The subscription store: downloaded bodies in, node outbounds and tags out, rows in the database.
#include "config.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "panelLimits.h"
#include "sanitizer.h"
#include "subscription.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <optional>

// Qt Test runs the slots in the order declared here, and they share one store and one database.
// Most tests use plan names of their own, but skipsRowsThatAreNotObjects() looks for the plan that
// storesBody() left, so it cannot run alone. reportsDatabaseFailures() leaves plans in memory that
// are not in the table, which is why it comes last.
class SubscriptionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void storesBody();
    void storingAgainReplacesContent();
    void rejectsBodies_data();
    void rejectsBodies();
    void cutsHugeFragment();
    void keepsTheFirstNodes_data();
    void keepsTheFirstNodes();
    void laterNodeWinsOnSameTag();
    void dropsReservedTags();
    void readsStoredConfigurations_data();
    void readsStoredConfigurations();
    void skipsRowsThatAreNotObjects();
    void namesInCodeUnitOrder();
    void storingOnePlanKeepsTheOthers();
    void noStoredRowReplacesANewerOne();
    void reportsDatabaseFailures();
};

namespace {

// The text form of this address is the plan's name in the store and in the table, so tests with
// different tokens do not touch each other's plans.
QUrl planUrl(const QString& token) {
    return QUrl("https://panel.example/api/subscribe?token=" + token);
}

// Builds what a panel would send: one link per line, as UTF-8, the whole in base64.
QByteArray body(const QStringList& lines, const char* separator = "\n") {
    return lines.join(QString::fromLatin1(separator)).toUtf8().toBase64();
}

// QJsonDocument takes only an object or an array at the top level, so the text is wrapped in an
// array and its first element taken. Any JSON value can be given this way.
QJsonValue json(const QByteArray& text) {
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// A Qt SQL connection may be used only on the thread that opened it, so the query runs on the disk
// writer. A missing row and a failed query both give a null string.
QString storedContent(const QString& name) {
    return onDiskWriter([name] {
        QSqlQuery query(QSqlDatabase::database());
        query.prepare("SELECT content FROM subscriptions WHERE name = :name");
        query.bindValue(":name", name);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    });
}

// A statement run on the database's own thread.
bool execute(const QString& sql) {
    return onDiskWriter([sql] { return QSqlQuery(QSqlDatabase::database()).exec(sql); });
}

// The store's two ways in, each answered once its write has.
bool addContent(const QUrl& url, const QByteArray& content) {
    // addSubContent() tells its outcome through the callback, and this turns it into one result a
    // test can check. done is moved on because the store has to keep it until the write is over.
    return storedThrough([&](auto done) {
        return SubscriptionHandler::getInstance()->addSubContent(url, content, std::move(done));
    });
}
bool addJson(const QString& name, const QJsonObject& config) {
    return storedThrough([&](auto done) {
        return SubscriptionHandler::getInstance()->addSubJson(name, config, std::move(done));
    });
}

// Gives the first column of the first row. With no row or a failed statement the result is an
// invalid QVariant, whose toInt() is 0.
QVariant scalar(const QString& sql) {
    return onDiskWriter([sql] {
        QSqlQuery query(QSqlDatabase::database());
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    });
}

// These three links and the outbounds A, B and C below belong together: each outbound is what its
// link must turn into. A change to one needs the same change to the other.
const QString VlessA = "vless://id-a@a.example:443?security=tls&sni=a.example#A";
const QString Hy2B = "hy2://secret-b@b.example:8443#B";
// The part before the @ is "method:password" in base64, which comes out as the two separate
// members of OutboundC.
const QString SsC =
    "ss://" + QString::fromLatin1(QByteArray("aes-128-gcm:secret-c").toBase64()) + "@3.3.3.3:8388#C";
// The sni of the link becomes server_name. The packet_encoding is not in the link; the reader of
// the link adds it.
const QByteArray OutboundA =
    R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"id-a",
    "packet_encoding":"xudp","tls":{"enabled":true,"server_name":"a.example"}})";
// TLS is on although the link does not mention it, and without an sni no server_name is written.
const QByteArray OutboundB = R"({"type":"hysteria2","tag":"B","server":"b.example","server_port":8443,
    "password":"secret-b","tls":{"enabled":true}})";
const QByteArray OutboundC = R"({"type":"shadowsocks","tag":"C","server":"3.3.3.3","server_port":8388,
    "method":"aes-128-gcm","password":"secret-c"})";

} // namespace

// If this fails, Qt Test runs none of the tests, which all need the loaded store.
void SubscriptionTest::initTestCase() {
    QVERIFY(loadPlanStore());
}

void SubscriptionTest::storesBody() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    // Created before the plan is added, because a spy counts only the signals sent during its
    // lifetime.
    QSignalSpy names(store, &SubscriptionHandler::subscriptionNamesChanged);
    const QUrl url = planUrl("store");
    // Five lines but three nodes: the indented link is trimmed, the empty lines are skipped, and
    // line ends of the \r\n kind are accepted.
    QVERIFY(addContent(url, body({VlessA, "  " + Hy2B, "", SsC, ""}, "\r\n")));

    QVERIFY(store->hasSubscription(url.toString()));
    const Subscription stored = store->getSubscription(url.toString());
    // Compared as JSON values, so the order of the nodes matters but the order of the members
    // inside a node does not.
    QCOMPARE(stored.outbounds, json("[" + OutboundA + "," + OutboundB + "," + OutboundC + "]").toArray());
    QCOMPARE(stored.tags, (QList<QString>{"A", "B", "C"}));
    // One signal for the whole plan, not one for each of its three nodes.
    QCOMPARE(names.count(), 1);
    QVERIFY(store->property("subscriptionNames").toStringList().contains(url.toString()));

    // The row keeps the whole configuration built without controller, secret or selector tag.
    const QJsonObject expected = buildConfig(stored.outbounds, stored.tags, "", "", "", false, QString());
    QCOMPARE(QJsonDocument::fromJson(storedContent(url.toString()).toUtf8()).object(), expected);
    // The id is the 32-bit hash of the name, written as a decimal number. The seed is fixed at 0
    // so that the same name gives the same id in each run; with another seed or width, rows
    // already stored would no longer match their names.
    QCOMPARE(scalar("SELECT id FROM subscriptions WHERE name = '" + url.toString() + "'").toString(),
             QString::number(static_cast<quint32>(qHash(url.toString(), 0))));

    // Asking for a plan that was never stored gives an empty one, not an error.
    QCOMPARE(store->getSubscription(planUrl("never").toString()).outbounds, QJsonArray());
    QVERIFY(store->getSubscription(planUrl("never").toString()).tags.isEmpty());
}

void SubscriptionTest::storingAgainReplacesContent() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QUrl url = planUrl("again");
    QVERIFY(addContent(url, body({VlessA})));
    // Read before the second store, so that the comparison below shows the row was kept or written
    // again under the same id.
    const QVariant id = scalar("SELECT id FROM subscriptions WHERE name = '" + url.toString() + "'");
    QVERIFY(addContent(url, body({Hy2B})));
    QCOMPARE(scalar("SELECT COUNT(*) FROM subscriptions WHERE name = '" + url.toString() + "'").toInt(), 1);
    QCOMPARE(scalar("SELECT id FROM subscriptions WHERE name = '" + url.toString() + "'"), id);
    // The new nodes replace the old ones. A merge would have given both A and B.
    QCOMPARE(store->getSubscription(url.toString()).tags, QList<QString>{"B"});
}

// Each of these bodies yields no usable node, for a different reason: it cannot be decoded, it
// holds no links, or its links are all refused.
void SubscriptionTest::rejectsBodies_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not base64") << QByteArray("%%%% ~~~~ !!!!");
    QTest::newRow("lines without scheme separator") << body({"just text", "a.example:443"});
    QTest::newRow("unsupported and rejected schemes")
        << body({"vmess://x@a.example:443#V", "trojan://p@a:1#T", "socks5://a:1"});
    // The first link lacks a port and the second the part before the @, and neither can be left
    // out.
    QTest::newRow("links no parser accepts")
        << body({"vless://id@a.example#NoPort", "hy2://a.example:443#NoUser"});
    // The base64 itself is valid here; it is the decoded bytes that are not UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80vless://\xc3\x28@a:1").toBase64();
    QTest::newRow("truncated link") << body({"vless://id@a.example:4"}).left(12);
}

void SubscriptionTest::rejectsBodies() {
    QFETCH(QByteArray, content);
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QUrl url = planUrl("kept");
    // A good body is stored under the same name first. The refused one must then leave that plan
    // as it was, so a failed download does not cost the user the nodes already there.
    QVERIFY(addContent(url, body({VlessA})));
    QVERIFY(!addContent(url, content));
    QCOMPARE(store->getSubscription(url.toString()).tags, QList<QString>{"A"});
}

// The node is kept, its name cut to the name limit with the mark, in the engine's configuration too.
void SubscriptionTest::cutsHugeFragment() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QUrl url = planUrl("huge");
    // 1 << 20 is 1048576 characters, far beyond the name limit.
    const QString name(1 << 20, QLatin1Char('x'));
    QVERIFY(addContent(url, body({"hy2://pw@h.example:443#" + name})));
    const QString cut = QString(PanelLimit::Name - 1, QLatin1Char('x')) + PanelLimit::CutMark;
    const Subscription stored = store->getSubscription(url.toString());
    // The list of tags and the tag inside the outbound must be cut alike, because the selector
    // names its nodes by tag and a difference would leave it pointing at nothing.
    QCOMPARE(stored.tags, QList<QString>{cut});
    QCOMPARE(stored.outbounds.at(0).toObject().value("tag").toString(), cut);
}

// A body of more nodes than the store keeps: the first ones are kept, and the plan says it had more. A
// link past the limit that names a kept node still replaces it, as it would below the limit.
void SubscriptionTest::keepsTheFirstNodes_data() {
    QTest::addColumn<int>("links");
    QTest::addColumn<QStringList>("after"); // links after the numbered ones
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("uuidOfFirst");

    const int limit = PanelLimit::PlanNodes;
    QTest::newRow("at the limit") << limit << QStringList() << limit << false << "id-0";
    // The first count at which a node is left out and the plan is marked as cut.
    QTest::newRow("one past the limit") << limit + 1 << QStringList() << limit << true << "id-0";
    QTest::newRow("many past the limit") << 4 * limit << QStringList() << limit << true << "id-0";
    // The extra link comes after the limit is reached but carries the name N0. It replaces that
    // node's content, adds nothing to the count, and so does not mark the plan as cut.
    QTest::newRow("a kept node again") << limit << QStringList{"vless://again@n0.example:443#N0"} << limit
                                       << false << "again";
    // Both links come after a full list, yet cut stays false: nodes with reserved names are
    // dropped without counting as nodes left out.
    QTest::newRow("reserved names do not count")
        << limit << QStringList{"vless://x@d.example:443#direct", "vless://x@p.example:443#proxy"} << limit
        << false << "id-0";
}

void SubscriptionTest::keepsTheFirstNodes() {
    QFETCH(int, links);
    QFETCH(QStringList, after);
    QFETCH(int, kept);
    QFETCH(bool, cut);
    QStringList lines;
    // Numbered from 0, so with kept nodes the first is N0 and the last is N followed by kept - 1.
    // The checks below use this to show that the front of the list was kept, in order.
    for (int i = 0; i < links; ++i)
        lines.append(QStringLiteral("vless://id-%1@n%1.example:443#N%1").arg(i));
    lines += after;
    // Set only for the row with reserved names, because Qt Test fails a test when a message
    // announced here does not arrive.
    if (!after.isEmpty() && after.first().contains("#direct"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Dropped nodes named"));

    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    // The row's name becomes the token, with hyphens for spaces, which gives each row a plan of
    // its own.
    const QUrl url = planUrl(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(addContent(url, body(lines)));
    const Subscription stored = store->getSubscription(url.toString());
    QCOMPARE(stored.tags.size(), kept);
    QCOMPARE(stored.outbounds.size(), kept);
    QCOMPARE(stored.cut, cut);
    QCOMPARE(stored.tags.first(), QStringLiteral("N0"));
    QCOMPARE(stored.tags.last(), QStringLiteral("N%1").arg(kept - 1));
    QTEST(stored.outbounds.at(0).toObject().value("uuid").toString(), "uuidOfFirst");
    // The row holds the kept nodes only.
    const QJsonObject row = QJsonDocument::fromJson(storedContent(url.toString()).toUtf8()).object();
    QCOMPARE(row.value("outbounds").toArray().size(), kept + 2); // with the selector and "direct"
}

// The second node named Dup takes the place of the first: the position comes from the first link,
// the content from the last. That is why the tags read Dup, B and the uuid is "second".
void SubscriptionTest::laterNodeWinsOnSameTag() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QUrl url = planUrl("dup");
    QVERIFY(
        addContent(url, body({"vless://first@a.example:443#Dup", Hy2B, "vless://second@a.example:443#Dup"})));
    const Subscription stored = store->getSubscription(url.toString());
    QCOMPARE(stored.tags, (QList<QString>{"Dup", "B"}));
    QCOMPARE(stored.outbounds.at(0).toObject().value("uuid").toString(), QString("second"));
}

void SubscriptionTest::dropsReservedTags() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QUrl url = planUrl("reserved");
    // The full text has to match, so a warning that also quoted a link, with the credential in it,
    // would fail the test.
    const QString warning =
        "[Subscription][addSubContent] Dropped nodes named \"proxy\" or \"direct\": those names are reserved";
    // Two nodes are dropped but one warning is expected, since each call covers a single message.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(addContent(
        url, body({"vless://cred-1@a.example:443#proxy", VlessA, "hy2://cred-2@b.example:1#direct"})));
    const Subscription stored = store->getSubscription(url.toString());
    QCOMPARE(stored.tags, QList<QString>{"A"});
    QCOMPARE(stored.outbounds, json("[" + OutboundA + "]").toArray());

    // The service's build from these nodes lists only real nodes in its selector.
    const QJsonArray outbounds =
        buildConfig(stored.outbounds, stored.tags, "127.0.0.1:9090", "s", "proxy", false, "A")
            .value("outbounds")
            .toArray();
    // The selector is the second outbound of the built configuration. It carries the tag "proxy"
    // itself, so a node of that name would clash with it.
    QCOMPARE(outbounds.at(1).toObject().value("outbounds").toArray(), QJsonArray{"A"});

    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    // With its only node dropped the body has nothing left to store, and it is refused like a body
    // without links.
    QVERIFY(!addContent(planUrl("only-reserved"), body({"vless://cred@a.example:443#direct"})));
}

void SubscriptionTest::readsStoredConfigurations_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("outbounds");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray("[]") << QStringList();
    // An object in place of the array is read as no nodes at all, though it looks like a node
    // itself.
    QTest::newRow("outbounds not an array")
        << QByteArray(R"({"outbounds":{"tag":"A"}})") << QByteArray("[]") << QStringList();
    // Types are compared without regard to case, so "Selector" and "DNS" go as well, and so do the
    // elements 7 and "x", which are not objects. The node without a tag stays among the outbounds
    // but adds no tag. Both nodes named N stay, while the tag is listed once; links of the same
    // name would have replaced each other.
    QTest::newRow("non-node types dropped in any case, untagged kept")
        << QByteArray(
               R"({"outbounds":[{"type":"Selector","tag":"s"},{"type":"DNS","tag":"d"},{"type":"urltest"},
                       {"type":"block","tag":"b"},{"type":"direct","tag":"direct"},7,"x",
                       {"type":"vless"},{"type":"vless","tag":"N"},{"type":"ss","tag":"N"}]})")
        << QByteArray(R"([{"type":"vless"},{"type":"vless","tag":"N"},{"type":"ss","tag":"N"}])")
        << QStringList{"N"};
}

void SubscriptionTest::readsStoredConfigurations() {
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, outbounds);
    QFETCH(QStringList, tags);
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QString name = "stored-" + QString::fromLatin1(QTest::currentDataTag());
    // A configuration without nodes is accepted here, unlike a downloaded body without nodes,
    // which addContent() refuses.
    QVERIFY(addJson(name, json(config).toObject()));
    QVERIFY(store->hasSubscription(name));
    QCOMPARE(store->getSubscription(name).outbounds, json(outbounds).toArray());
    QCOMPARE(store->getSubscription(name).tags, tags);
}

void SubscriptionTest::skipsRowsThatAreNotObjects() {
    // Written straight into the table, since the store would not produce such rows. The first is
    // no JSON, and the second is valid JSON but an array, not an object.
    QVERIFY(execute("INSERT INTO subscriptions (id, name, content) VALUES ('x1', 'broken', 'not json {'),"
                    " ('x2', 'array', '[1, 2]')"));
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    store->loadFromDatabase();
    // The read goes through the disk writer, so its result is in the store only after the writer
    // has settled.
    settleDisk();
    QVERIFY(!store->hasSubscription("broken"));
    QVERIFY(!store->hasSubscription("array"));
    QVERIFY(!store->getSubscriptionNames().contains("broken"));
    // One bad row must not end the reading: the plan from storesBody() is still there after the
    // reload.
    QVERIFY(store->hasSubscription(planUrl("store").toString()));
    // Removed again so that the reloads in later tests do not meet these rows.
    QVERIFY(execute("DELETE FROM subscriptions WHERE id IN ('x1', 'x2')"));
}

// Names sort by code unit, where "O" (79) comes before "o" (111), so ORDERA stands before orderA;
// a sort by locale or without case could differ. The plans are added in the opposite order, so the
// result cannot come from the order of storing.
void SubscriptionTest::namesInCodeUnitOrder() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    for (const char* token : {"orderB", "orderA", "ORDERA"})
        QVERIFY(addContent(planUrl(QString::fromLatin1(token)), body({VlessA})));
    const QStringList names = store->getSubscriptionNames();
    // Positions are compared with one another and not with fixed numbers, because the plans of
    // earlier tests are in the list too.
    const qsizetype upper = names.indexOf(planUrl("ORDERA").toString());
    const qsizetype a = names.indexOf(planUrl("orderA").toString());
    const qsizetype b = names.indexOf(planUrl("orderB").toString());
    QVERIFY(upper >= 0 && a >= 0 && b >= 0);
    QVERIFY(upper < a && a < b);
}

// Storing one plan takes in only that plan: the others stay as they were, and the store ends exactly
// where a full reload of the table would put it, with one names signal per store.
void SubscriptionTest::storingOnePlanKeepsTheOthers() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QString a = planUrl("keepA").toString();
    const QString b = planUrl("keepB").toString();
    const QString c = planUrl("keepC").toString();
    QVERIFY(addContent(QUrl(a), body({VlessA, SsC})));
    QVERIFY(addContent(QUrl(b), body({VlessA})));
    const Subscription aBefore = store->getSubscription(a);
    const QString aRow = storedContent(a);

    // Started after the first two stores, so the counts of 1 and 2 belong to the replaced plan b
    // and the new plan c.
    QSignalSpy names(store, &SubscriptionHandler::subscriptionNamesChanged);
    QVERIFY(addContent(QUrl(b), body({Hy2B})));
    QCOMPARE(names.count(), 1);
    QVERIFY(addContent(QUrl(c), body({SsC})));
    QCOMPARE(names.count(), 2);

    QCOMPARE(store->getSubscription(a).outbounds, aBefore.outbounds);
    QCOMPARE(store->getSubscription(a).tags, aBefore.tags);
    // The text of the row is compared as well, which would show a rewrite that left the nodes in
    // memory unchanged.
    QCOMPARE(storedContent(a), aRow);
    QCOMPARE(store->getSubscription(b).tags, QStringList{"B"});
    QCOMPARE(store->getSubscription(c).tags, QStringList{"C"});

    // All names are taken, including plans of earlier tests, and the whole store as held in memory
    // is compared with what the reload makes of the table.
    const QStringList stored = store->getSubscriptionNames();
    QMap<QString, Subscription> held;
    for (const QString& name : stored)
        held.insert(name, store->getSubscription(name));
    store->loadFromDatabase();
    settleDisk();
    QCOMPARE(store->getSubscriptionNames(), stored);
    for (const QString& name : stored) {
        QCOMPARE(store->getSubscription(name).outbounds, held.value(name).outbounds);
        QCOMPARE(store->getSubscription(name).tags, held.value(name).tags);
    }
}

// A stored plan is in the store at once, while the disk writer is still busy, and no read of the table that
// answers after it (one given before the write, as start-up's, or a later one) puts an older row back.
void SubscriptionTest::noStoredRowReplacesANewerOne() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QString name = planUrl("newer").toString();
    // Puts the older row in place, with tag A, which a late read could bring back.
    QVERIFY(addContent(QUrl(name), body({VlessA})));

    // Outside the held writer's scope: the answer comes once the writer is let go.
    std::optional<bool> written;
    {
        const DiskWriterHeld busy;
        // Asked for before the new plan is stored, so this read waits ahead of the write and will
        // find the row with tag A.
        store->loadFromDatabase();
        // The returned value says that the body was accepted; whether the row was written comes
        // later through the callback. The callback writes to written by reference, so that
        // variable has to outlive it.
        QVERIFY(store->addSubContent(QUrl(name), body({Hy2B}), [&written](bool ok) { written = ok; }));
        QCOMPARE(store->getSubscription(name).tags, QStringList{"B"});
        // No answer may come while the writer is held, since nothing has been written yet.
        QVERIFY(!written);
    }
    settleDisk();
    // The waiting read has now answered with the older row, and the store must still hold the
    // newer plan.
    QCOMPARE(store->getSubscription(name).tags, QStringList{"B"});
    // The answer may need the event loop to reach this thread, so the check is repeated until it
    // arrives or the time is up.
    QTRY_VERIFY_WITH_TIMEOUT(written.has_value() && *written, waitMs(10000));

    store->loadFromDatabase();
    settleDisk();
    QCOMPARE(store->getSubscription(name).tags, QStringList{"B"});
    // The host of the new link in the row shows that the later reload kept B because the table
    // holds it, not only because memory does.
    QVERIFY(storedContent(name).contains(QLatin1String("b.example")));
}

void SubscriptionTest::reportsDatabaseFailures() {
    SubscriptionHandler* store = SubscriptionHandler::getInstance();
    const QStringList before = store->getSubscriptionNames();
    QSignalSpy names(store, &SubscriptionHandler::subscriptionNamesChanged);

    // A row that fails only at commit (deferred foreign key) is not stored; the failure is logged.
    QVERIFY(execute("PRAGMA foreign_keys = ON"));
    // This table stays empty, so the default owner 'none' refers to a row that does not exist.
    QVERIFY(execute("CREATE TABLE owners (k TEXT PRIMARY KEY)"));
    // The real table is set aside with its rows and gets its name back at the end of the test.
    QVERIFY(execute("ALTER TABLE subscriptions RENAME TO saved"));
    // Being deferred, the foreign key is checked at commit: the insert itself succeeds and the
    // commit fails. A store that looked only at the result of the statement would report success.
    QVERIFY(execute("CREATE TABLE subscriptions (id TEXT PRIMARY KEY, name TEXT UNIQUE, content TEXT,"
                    " owner TEXT DEFAULT 'none' REFERENCES owners(k) DEFERRABLE INITIALLY DEFERRED)"));
    const QRegularExpression notStored(QStringLiteral("could not be stored"));
    QTest::ignoreMessage(QtWarningMsg, notStored);
    QVERIFY(!addContent(planUrl("commit"), body({VlessA})));
    // Nothing of the failed commit may stay behind in the table.
    QCOMPARE(scalar("SELECT COUNT(*) FROM subscriptions").toInt(), 0);

    // No table at all: the statement fails.
    QVERIFY(execute("DROP TABLE subscriptions"));
    QTest::ignoreMessage(QtWarningMsg, notStored);
    QVERIFY(!addJson("statement", QJsonObject{{"outbounds", QJsonArray()}}));
    // The log file tells both.
    QFile log(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    // One line for the failed commit and one for the failed statement, each speaking of 1 plan.
    QCOMPARE(QString::fromUtf8(log.readAll()).count("[Subscription] 1 plan(s) could not be stored"), 2);

    // What was read stays for this run all the same: the next start downloads it again.
    QCOMPARE(store->getSubscriptionNames().size(), before.size() + 2);
    QCOMPARE(store->getSubscription(planUrl("commit").toString()).tags, QStringList{"A"});
    QVERIFY(store->hasSubscription("statement"));
    // The names changed in memory both times, so the signal is sent once for each plan although
    // neither write succeeded.
    QCOMPARE(names.count(), 2);
    QVERIFY(execute("ALTER TABLE saved RENAME TO subscriptions"));
}

QTEST_GUILESS_MAIN(SubscriptionTest)
#include "tst_subscription.moc"
