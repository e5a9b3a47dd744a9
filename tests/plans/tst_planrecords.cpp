/*
 * Checks how panel JSON turns into plan records: defaults for absent fields, the different
 * leniency of each field type, cuts at the name and node limits, and lists with a bad element.
 * Single plans go through readPlan, or through a QJsonObject built in code where the sizes come
 * from PanelLimit, and the resulting struct is compared field by field. Tests with a _data twin
 * run once per row, and the row's columns arrive through QFETCH. The last test covers the config
 * URL built from a plan's token.
 */
#include "panelLimits.h"
#include "planRules.h"
#include "subscribeRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Text that does not parse yields an empty object here, so a typo in a JSON literal shows up as
// default values, not as a parse error.
API::UserSubscribeItem readPlan(const char* json) {
    return API::fromJson<API::UserSubscribeItem>(QJsonDocument::fromJson(json).object());
}

} // namespace

class PlanRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void emptyObjectGivesDefaults();
    void fieldRules_data();
    void fieldRules();
    void fullPlan();
    void cutAtTheLimits_data();
    void cutAtTheLimits();
    void replyListKeepsEveryElement();
    void configUrl();
};

void PlanRecordsTest::emptyObjectGivesDefaults() {
    const API::UserSubscribeItem item = readPlan("{}");
    QCOMPARE(item.id, 0);
    QCOMPARE(item.expire_time, 0);
    QCOMPARE(item.token, QString());
    QCOMPARE(item.is_try_out, false);
    QVERIFY(item.nodes.empty());
    QCOMPARE(item.subscribe.name, QString());
    QCOMPARE(item.subscribe.replacement, 0);
    QCOMPARE(item.subscribe.renewal_reset, false);
}

// Results share one qint64 column, with bools as 0 or 1. The LL suffixes matter: QTest stops the
// run when a streamed value's type differs from its column's type.
void PlanRecordsTest::fieldRules_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("value");

    QTest::newRow("int64 from digit string")
        << QByteArray(R"({"expire_time": "1700000000"})") << "expire_time" << 1'700'000'000LL;
    // An int field does not accept digit strings, unlike the int64 fields such as expire_time in
    // the row above.
    QTest::newRow("int from digit string reads 0") << QByteArray(R"({"status": "3"})") << "status" << 0LL;
    QTest::newRow("int64 beyond 32 bits")
        << QByteArray(R"({"traffic": 5000000000})") << "traffic" << 5'000'000'000LL;
    // 5000000000 does not fit in 32 bits; the result must be 0, not the wrapped value 705032704.
    QTest::newRow("int beyond 32 bits reads 0")
        << QByteArray(R"({"subscribe": {"device_limit": 5000000000}})") << "device_limit" << 0LL;
    QTest::newRow("int64 from true") << QByteArray(R"({"download": true})") << "download" << 1LL;
    QTest::newRow("int64 null") << QByteArray(R"({"upload": null})") << "upload" << 0LL;
    QTest::newRow("bool from 1 reads false") << QByteArray(R"({"is_try_out": 1})") << "is_try_out" << 0LL;
    QTest::newRow("bool true") << QByteArray(R"({"is_try_out": true})") << "is_try_out" << 1LL;
    QTest::newRow("nested int64 from string")
        << QByteArray(R"({"subscribe": {"replacement": "1250"}})") << "replacement" << 1250LL;
    // A number in place of the nested object leaves the whole nested record at its defaults.
    QTest::newRow("subscribe not an object") << QByteArray(R"({"subscribe": 7})") << "replacement" << 0LL;
}

void PlanRecordsTest::fieldRules() {
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(qint64, value);

    const API::UserSubscribeItem item = readPlan(json.constData());
    // Names are flat, so "traffic" means the plan's own field, while device_limit and replacement
    // come from the nested subscribe record.
    const QHash<QString, qint64> fields = {
        {"expire_time", item.expire_time},
        {"status", item.status},
        {"traffic", item.traffic},
        {"device_limit", item.subscribe.device_limit},
        {"download", item.download},
        {"upload", item.upload},
        {"is_try_out", item.is_try_out ? 1 : 0},
        {"replacement", item.subscribe.replacement},
    };
    // QHash::value gives 0 for an unknown key, so without this check a misspelled field would pass
    // each row that expects 0.
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), value);
}

void PlanRecordsTest::fullPlan() {
    const API::UserSubscribeItem item = readPlan(R"({
        "id": 4, "user_id": 9, "order_id": 12, "subscribe_id": 3, "start_time": 1, "expire_time": 2,
        "finished_at": 3, "reset_time": 4, "traffic": 5, "download": 6, "upload": 7, "token": "abc",
        "status": 1, "created_at": 8, "updated_at": 9, "is_try_out": false,
        "subscribe": {"id": 3, "name": "Pro", "description": "d", "replacement": 500, "traffic": 10,
                      "device_limit": 2, "reset_cycle": 1, "renewal_reset": true},
        "nodes": [{"id": 1, "name": "n", "uuid": "u", "protocol": "vless", "port": 443, "address": "a",
                   "tags": ["x", 2, "y"], "country": "JP", "city": "Tokyo", "created_at": "11"}]
    })");
    QCOMPARE(item.id, 4);
    QCOMPARE(item.user_id, 9);
    QCOMPARE(item.order_id, 12);
    QCOMPARE(item.subscribe_id, 3);
    QCOMPARE(item.start_time, 1);
    QCOMPARE(item.finished_at, 3);
    QCOMPARE(item.reset_time, 4);
    QCOMPARE(item.token, QStringLiteral("abc"));
    QCOMPARE(item.status, 1);
    QCOMPARE(item.updated_at, 9);
    QCOMPARE(item.subscribe.name, QStringLiteral("Pro"));
    QCOMPARE(item.subscribe.description, QStringLiteral("d"));
    // The nested traffic is 10 and the plan's own is 5, so reading from the wrong level would
    // show.
    QCOMPARE(item.subscribe.traffic, 10);
    QCOMPARE(item.subscribe.reset_cycle, 1);
    QCOMPARE(item.subscribe.renewal_reset, true);
    // A failed QCOMPARE returns from the test, so front() below is not reached with an empty
    // vector.
    QCOMPARE(item.nodes.size(), size_t(1));
    const API::SubscribeNodeInfo& node = item.nodes.front();
    QCOMPARE(node.port, 443);
    QCOMPARE(node.protocol, QStringLiteral("vless"));
    // The number 2 among the tags becomes an empty string instead of being dropped, so later tags
    // keep their positions.
    QCOMPARE(node.tags, (QStringList{"x", "", "y"}));
    QCOMPARE(node.city, QStringLiteral("Tokyo"));
    QCOMPARE(node.created_at, 11);
}

// A plan's and its nodes' names are cut to the name limit with the mark; its first nodes are kept.
void PlanRecordsTest::cutAtTheLimits_data() {
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<int>("nodes");
    QTest::addColumn<int>("keptLength");
    QTest::addColumn<int>("keptNodes");

    const int name = PanelLimit::Name;
    const int nodes = PanelLimit::PlanNodes;
    QTest::newRow("at the limits") << name << nodes << name << nodes;
    QTest::newRow("one past the limits") << name + 1 << nodes + 1 << name << nodes;
    QTest::newRow("far past the limits") << 100 * name << 4 * nodes << name << nodes;
}

void PlanRecordsTest::cutAtTheLimits() {
    QFETCH(int, nameLength);
    QFETCH(int, nodes);
    QFETCH(int, keptLength);
    QFETCH(int, keptNodes);
    const QString name(nameLength, QLatin1Char('n'));
    QJsonArray nodeList;
    // Ids run from 1 to nodes, so a kept node's id is also its position; just the first node
    // carries the long name.
    nodeList.append(QJsonObject{{"id", 1}, {"name", name}});
    for (int i = 2; i <= nodes; ++i)
        nodeList.append(QJsonObject{{"id", i}});
    const auto item = API::fromJson<API::UserSubscribeItem>(
        QJsonObject{{"subscribe", QJsonObject{{"name", name}}}, {"nodes", nodeList}});

    // A cut name keeps keptLength - 1 characters and then gets the mark; a name exactly at the
    // limit stays whole and unmarked.
    const QString kept = nameLength > keptLength ? name.left(keptLength - 1) + PanelLimit::CutMark : name;
    QCOMPARE(item.subscribe.name, kept);
    QCOMPARE(item.nodes.size(), size_t(keptNodes));
    // The last id equals the kept count if the surplus was dropped from the end, not the front.
    QCOMPARE(item.nodes.back().id, keptNodes);
    QCOMPARE(item.nodes.front().name, kept);
}

void PlanRecordsTest::replyListKeepsEveryElement() {
    const QJsonObject reply =
        QJsonDocument::fromJson(R"({"msg": "success", "data": {"list": [{"id": 1}, 5, {"id": 3}]}})")
            .object();
    const auto plans =
        API::arrayFromJson<API::UserSubscribeItem>(reply.value("data").toObject().value("list").toArray());
    QCOMPARE(plans.size(), size_t(3));
    QCOMPARE(plans[0].id, 1);
    // The element 5 is no object, yet it still takes its place as a default plan with id 0 and no
    // token, which the usability rule then turns down.
    QCOMPARE(plans[1].id, 0);
    QVERIFY(!PlanRules::isUsableSubscription(plans[1]));
    QCOMPARE(plans[2].id, 3);
}

void PlanRecordsTest::configUrl() {
    QCOMPARE(PlanRules::subscriptionConfigUrlForToken(QStringLiteral("abc123")),
             ApiEndpoints::Subscribe::Config + QStringLiteral("?token=abc123"));
    // Without a token there is no URL at all, not one that ends in "?token=".
    QCOMPARE(PlanRules::subscriptionConfigUrlForToken(QString()), QString());
}

QTEST_GUILESS_MAIN(PlanRecordsTest)
#include "tst_planrecords.moc"
