// The store's panel records: one reading rule per member kind, lists read from inside "data".
#include "storeRecords.h"

#include <QTest>

#include <algorithm>

namespace {

// Text that fails to parse, or whose top level is not an object, gives an empty object here. A
// slip in a literal therefore shows up as members at their defaults, not as a parse error.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. No state is held between the tests, so they can run alone or in another order.
class StoreRecordsTest : public QObject {
    Q_OBJECT

private slots:
    // One reply mixes members of the right kind with members of a wrong kind, so a single read
    // shows what each kind accepts. A wrong kind never fails the read: the member falls back to
    // zero, false or the empty text.
    void planMembersFollowTheirKindRules() {
        const auto plan = API::fromJson<API::Subscribe>(parse(R"({
            "id": "7", "name": 5, "unit_price": "1990", "replacement": 1.5, "inventory": 4294967296,
            "traffic": "1073741824", "created_at": "120", "updated_at": 120, "show": 1, "sell": true,
            "discount": [{"quantity": 3}, "x"], "nodes": [1, "2", 3.5], "node_tags": ["a", 1],
            "deduction_ratio": 0.5, "unit_time": "Month"})"));
        QCOMPARE(plan.id, 0);
        QCOMPARE(plan.name, QString());
        // Price members take JSON numbers only, so the text "1990" reads as 0 and is not
        // converted.
        QCOMPARE(plan.unit_price, 0.0);
        // A fraction is not rounded or truncated into an integer member: 1.5 gives 0, not 1.
        QCOMPARE(plan.replacement, 0);
        // 4294967296 is 2 to the power of 32, too large for an int, so the member reads as 0.
        QCOMPARE(plan.inventory, 0);
        // Unlike id and unit_price, traffic and the two time members also take a number written as
        // text: "120" and 120 both read as 120.
        QCOMPARE(plan.traffic, 1073741824LL);
        QCOMPARE(plan.created_at, 120);
        QCOMPARE(plan.updated_at, 120);
        // A flag needs a JSON boolean; the number 1 does not count as true.
        QVERIFY(!plan.show);
        QVERIFY(plan.sell);
        // The element "x" is not an object, yet it keeps its place as a default record, so the
        // list has two entries and the second has quantity 0.
        QCOMPARE(plan.discount.size(), size_t(2));
        QCOMPARE(plan.discount[0].quantity, 3);
        QCOMPARE(plan.discount[0].discount, 0.0);
        QCOMPARE(plan.discount[1].quantity, 0);
        // Elements of a wrong kind become 0 in place and are not dropped, so [1, "2", 3.5] gives
        // three entries. The text list below follows the same rule with the empty text.
        QCOMPARE(plan.nodes, (std::vector<int>{1, 0, 0}));
        QCOMPARE(plan.node_tags, (QStringList{"a", ""}));
        QCOMPARE(plan.deduction_ratio, 0.5);
        QCOMPARE(plan.unit_time, QStringLiteral("Month"));
        // A single object where a list is expected is not wrapped into a list of one; the list
        // stays empty.
        QVERIFY(API::fromJson<API::Subscribe>(parse(R"({"discount": {"quantity": 3}})")).discount.empty());
    }

    // The columns plans and methods hold the expected list sizes, since the same reply is read
    // once as a plan list and once as a payment method list.
    void listsComeFromInsideData_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("plans");
        QTest::addColumn<int>("methods");
        QTest::newRow("inside data") << QByteArray(R"({"msg":"success","data":{"list":[{},{}]}})") << 2 << 2;
        // A list beside "data" instead of inside it is ignored, though it holds an element.
        QTest::newRow("top level") << QByteArray(R"({"msg":"success","list":[{}]})") << 0 << 0;
        QTest::newRow("data not an object") << QByteArray(R"({"msg":"success","data":[{}]})") << 0 << 0;
        // The 3 is no object but still counts, as one default record.
        QTest::newRow("element not an object") << QByteArray(R"({"data":{"list":[3]}})") << 1 << 1;
    }
    void listsComeFromInsideData() {
        QFETCH(QByteArray, reply);
        const QJsonObject object = QJsonDocument::fromJson(reply).object();
        // QTEST compares with the named column of the current row and needs the same type on both
        // sides, hence the cast to int.
        QTEST(int(API::fromJson<API::PortalSubscribeListResponse>(object).data.list.size()), "plans");
        QTEST(int(API::fromJson<API::PaymentMethodListResponse>(object).data.list.size()), "methods");
    }

    // The first records up to the list's limit are kept, with a mark that the panel listed more.
    void listsKeepTheirFirstRecords_data() {
        // The rows stand on both sides of each limit, because an off-by-one would show only at the
        // limit itself or one past it.
        QTest::addColumn<int>("listed");
        QTest::newRow("one") << 1;
        QTest::newRow("the plans' limit") << PanelLimit::StorePlans;
        QTest::newRow("one past the plans' limit") << PanelLimit::StorePlans + 1;
        QTest::newRow("the methods' limit") << PanelLimit::PaymentMethods;
        QTest::newRow("one past the methods' limit") << PanelLimit::PaymentMethods + 1;
        QTest::newRow("ten thousand") << 10000;
    }
    // The ids run from 1 to listed, so the id of the last kept record equals the number kept
    // exactly when the records come from the front, in order. With one past the plans' limit, the
    // last id must be the limit, not limit + 1.
    void listsKeepTheirFirstRecords() {
        QFETCH(int, listed);
        QJsonArray list;
        for (int i = 0; i < listed; ++i)
            list.append(QJsonObject{{"id", i + 1}});
        const QJsonObject reply{{"msg", "success"}, {"data", QJsonObject{{"list", list}}}};
        const auto plans = API::fromJson<API::PortalSubscribeListResponse>(reply).data;
        const auto methods = API::fromJson<API::PaymentMethodListResponse>(reply).data;
        QCOMPARE(int(plans.list.size()), std::min(listed, PanelLimit::StorePlans));
        QCOMPARE(int(methods.list.size()), std::min(listed, PanelLimit::PaymentMethods));
        // A list of exactly the limit is not marked as cut; the mark starts with one more record.
        QCOMPARE(plans.cut, listed > PanelLimit::StorePlans);
        QCOMPARE(methods.cut, listed > PanelLimit::PaymentMethods);
        // back() needs a non-empty list, which holds because the smallest row lists one record.
        QCOMPARE(plans.list.back().id, int(plans.list.size()));
        QCOMPARE(methods.list.back().id, int(methods.list.size()));
    }

    // What a row shows is cut to the name limit with the cut mark; a method's names by language are read
    // from its whole name, before that is cut.
    void shownTextsAreCut() {
        const QString longName = QStringLiteral("N").repeated(PanelLimit::Name + 300);
        // One letter fewer than the limit is kept, and the mark follows it.
        const QString cut = QStringLiteral("N").repeated(PanelLimit::Name - 1) + PanelLimit::CutMark;
        QJsonArray offers;
        // Ten offers too many, with quantities counting from 1, so the last kept quantity tells
        // that the first offers were kept. Offers past the limit are dropped without a look at a
        // mark.
        for (int i = 0; i < PanelLimit::PlanDiscounts + 10; ++i)
            offers.append(QJsonObject{{"quantity", i + 1}});
        const auto plan = API::fromJson<API::Subscribe>(
            QJsonObject{{"name", longName}, {"unit_time", longName}, {"discount", offers}});
        QCOMPARE(plan.name, cut);
        QCOMPARE(plan.unit_time, cut);
        QCOMPARE(int(plan.discount.size()), PanelLimit::PlanDiscounts);
        QCOMPARE(plan.discount.back().quantity, PanelLimit::PlanDiscounts);

        // The name is itself JSON text. QJsonObject writes its keys in sorted order, so "en-US"
        // with its overlong value comes first and "zh-CN" lies beyond the cut. The Chinese name
        // can be found only while the text is still whole.
        const QString names = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"en-US", longName}, {"zh-CN", QStringLiteral("银行卡")}})
                .toJson(QJsonDocument::Compact));
        const auto byLanguage = API::fromJson<API::PaymentMethod>(QJsonObject{{"name", names}});
        QCOMPARE(byLanguage.shown_name_en, cut);
        QCOMPARE(byLanguage.shown_name_zh, QStringLiteral("银行卡"));
        // The raw name is cut as plain text, so what remains here is no longer valid JSON and
        // cannot be parsed for names afterwards.
        QCOMPARE(byLanguage.name, names.left(PanelLimit::Name - 1) + PanelLimit::CutMark);
        // A name that is not JSON serves both languages, each cut the same way.
        const auto plain = API::fromJson<API::PaymentMethod>(QJsonObject{{"name", longName}});
        QCOMPARE(plain.name, cut);
        QCOMPARE(plain.shown_name_en, cut);
        QCOMPARE(plain.shown_name_zh, cut);
        const auto shortName = API::fromJson<API::PaymentMethod>(QJsonObject{{"name", "Card"}});
        QCOMPARE(shortName.name, QStringLiteral("Card"));
        QCOMPARE(shortName.shown_name_zh, QStringLiteral("Card"));
    }

    // Optional texts: set only for a present, non-null key; another kind sets the empty text.
    void checkoutLinksAreOptional() {
        // With "data" absent altogether the nested record is still there, with its members at
        // their defaults.
        const auto onlyMsg = API::fromJson<API::CheckoutResponse>(parse(R"({"msg":"success"})"));
        QCOMPARE(onlyMsg.data.type, QString());
        QVERIFY(!onlyMsg.data.checkout_url && !onlyMsg.data.payurl && !onlyMsg.data.pay_url &&
                !onlyMsg.data.qrcode && !onlyMsg.data.urlscheme);

        // Four links cover the cases: null, the empty text, a number and a real address; urlscheme
        // is left out.
        const auto data = API::fromJson<API::CheckoutData>(
            parse("{\"type\":\"qr\",\"payurl\":null,\"pay_url\":\"\",\"qrcode\":5,"
                  "\"checkout_url\":\"https://a.example/x\"}"));
        QCOMPARE(data.type, QStringLiteral("qr"));
        QVERIFY(!data.payurl);
        // A set optional may hold the empty text, as here and for qrcode, so code that needs an
        // address has to look at the text as well as at has_value().
        QCOMPARE(data.pay_url, std::optional<QString>(QString()));
        QCOMPARE(data.qrcode, std::optional<QString>(QString()));
        QCOMPARE(data.checkout_url, std::optional<QString>(QStringLiteral("https://a.example/x")));
        QVERIFY(!data.urlscheme);
    }

    void orderDetailAndNestedRecords() {
        const auto reply = API::fromJson<API::OrderDetailResponse>(parse(R"({"msg":"success","data":{
            "order_no":"N1","status":5,"commission":0,"amount":2700,"payment":{"id":3,"platform":"balance"},
            "subscribe":{"id":2,"name":"VIP"},"created_at":"99"}})"));
        QCOMPARE(reply.msg, QStringLiteral("success"));
        QCOMPARE(reply.data.order_no, QStringLiteral("N1"));
        QCOMPARE(reply.data.status, 5);
        // A commission of 0 is a value and sets the optional, while null, checked at the end,
        // leaves it unset. Testing the number instead of the optional would mix up the two.
        QCOMPARE(reply.data.commission, std::optional<double>(0.0));
        QCOMPARE(reply.data.amount, 2700.0);
        QCOMPARE(reply.data.payment.id, 3);
        QCOMPARE(reply.data.payment.platform, QStringLiteral("balance"));
        QCOMPARE(reply.data.subscribe.name, QStringLiteral("VIP"));
        QCOMPARE(reply.data.created_at, 99);
        QVERIFY(!API::fromJson<API::OrderDetail>(parse(R"({"commission":null})")).commission);
    }

    void envelopesReadTheirData() {
        const auto site = API::fromJson<API::SiteConfigResponse>(
            parse(R"({"msg":"success","data":{"site_name":"S","custom_data":{"a":1},
                      "currency":{"currency_unit":"CNY","currency_symbol":"¥"}}})"));
        QCOMPARE(site.data.site_name, QStringLiteral("S"));
        // custom_data is a text member, so an object in its place is not turned into text but
        // reads as empty.
        QCOMPARE(site.data.custom_data, QString());
        QCOMPARE(site.data.currency.currency_unit, QStringLiteral("CNY"));
        QCOMPARE(site.data.currency.currency_symbol, QStringLiteral("¥"));

        const auto pre = API::fromJson<API::PreOrderResponse>(
            parse(R"({"msg":"success","data":{"price":3000,"amount":2700,"coupon":"A","coupon_discount":300,
                      "fee_amount":"5"}})"));
        QCOMPARE(pre.data.price, 3000.0);
        QCOMPARE(pre.data.amount, 2700.0);
        QCOMPARE(pre.data.coupon, QStringLiteral("A"));
        QCOMPARE(pre.data.coupon_discount, 300.0);
        // The fee sent as the text "5" reads as 0, by the same rule as a plan's unit_price.
        QCOMPARE(pre.data.fee_amount, 0.0);

        QCOMPARE(API::fromJson<API::PurchaseResponse>(parse(R"({"msg":"success","data":{"order_no":"X"}})"))
                     .data.order_no,
                 QStringLiteral("X"));
        // An order number beside "data" is not picked up, so the caller sees an empty one even
        // though msg says success.
        QCOMPARE(
            API::fromJson<API::PurchaseResponse>(parse(R"({"msg":"success","order_no":"X"})")).data.order_no,
            QString());
    }

    // The capitals in the first two messages check that case does not matter. The two Chinese rows
    // differ only in their last character, and both spellings have to count.
    void authFailureMessages_data() {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("expired");
        QTest::newRow("invalid access") << "Invalid ACCESS token" << true;
        QTest::newRow("login") << "Please LOGIN first" << true;
        QTest::newRow("unauthorized") << "Unauthorized" << true;
        QTest::newRow("chinese") << QStringLiteral("请先登录") << true;
        QTest::newRow("chinese variant") << QStringLiteral("请先登陆") << true;
        // An empty message says nothing about the sign-in, so it must not count as expired.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other") << "Coupon not found" << false;
    }
    void authFailureMessages() {
        QFETCH(QString, msg);
        QTEST(API::looksLikeAuthFailureMessage(msg), "expired");
    }
};

QTEST_GUILESS_MAIN(StoreRecordsTest)
#include "tst_storerecords.moc"
