/*
 * Feeds literal JSON through the API record readers and compares the records that come out. Raw
 * bytes are parsed by QJsonDocument, replyObject() turns the document into an object, isSuccess()
 * judges its msg, and fromJson() or arrayFromJson() fills typed records. The readers report no
 * error: a missing or mistyped member shows up as a default value in the record, so the tests pin
 * down which default each kind of field gets. The tests share no state and may run in any order.
 */
#include "api.h"

#include <QTest>

class ApiRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void endpointsJoinBaseAndPath() {
        QCOMPARE(ApiEndpoints::BaseURL, QString::fromUtf8(BuildConfig::PanelBaseUrl));
        // The paths joined on below begin with a slash, so a base URL that ended in one would
        // produce a double slash in each of them.
        QVERIFY(!ApiEndpoints::BaseURL.endsWith(QLatin1Char('/')));
        QCOMPARE(ApiEndpoints::User::Info, ApiEndpoints::BaseURL + QStringLiteral("/v1/public/user/info"));
        QCOMPARE(ApiEndpoints::Auth::LoginTelephone,
                 ApiEndpoints::BaseURL + QStringLiteral("/v1/auth/login/telephone"));
        QCOMPARE(ApiEndpoints::Subscribe::Config, ApiEndpoints::BaseURL + QStringLiteral("/api/subscribe"));
        // Creating and updating a ticket share one URL, so the URL alone cannot tell the two
        // operations apart.
        QCOMPARE(ApiEndpoints::Ticket::Create, ApiEndpoints::Ticket::Update);
        QVERIFY(ApiEndpoints::Ticket::Create.endsWith(QStringLiteral("/v1/public/ticket/")));
    }

    void successTest_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("success");
        // The match is exact: a capital letter or one trailing blank is enough to turn a reply
        // into a failure.
        QTest::newRow("exact") << QByteArray(R"({"msg":"success"})") << true;
        QTest::newRow("capital") << QByteArray(R"({"msg":"Success"})") << false;
        QTest::newRow("trailing blank") << QByteArray(R"({"msg":"success "})") << false;
        QTest::newRow("missing") << QByteArray(R"({"data":{}})") << false;
        QTest::newRow("not text") << QByteArray(R"({"msg":1})") << false;
        QTest::newRow("array reply") << QByteArray(R"(["success"])") << false;
        QTest::newRow("not json") << QByteArray("<html>success</html>") << false;
    }
    void successTest() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, success);
        // Text that is not JSON parses to a null document and an array reply has no members. Both
        // still pass through replyObject() and must end as a plain false.
        QCOMPARE(API::isSuccess(API::replyObject(QJsonDocument::fromJson(reply))), success);
    }

    void emptyUserIsAllDefaults() {
        const API::User u = API::fromJson<API::User>(QJsonObject());
        QCOMPARE(u.id, 0);
        QVERIFY(u.avatar.isEmpty() && u.refer_code.isEmpty());
        QCOMPARE(u.balance, 0.0);
        QVERIFY(!u.enable && !u.only_first_purchase && !u.enable_trade_notify);
        // The optional fields keep "not sent" apart from a sent value; the plain bool fields above
        // cannot do that and read as false.
        QVERIFY(!u.is_admin.has_value());
        QVERIFY(!u.deleted_at.has_value());
        QVERIFY(u.auth_methods.empty() && u.user_devices.empty() && u.rules.isEmpty());
    }

    void userFieldsFollowTheirKindRules() {
        // Each value is chosen to cross the kind of its field. A number in quotes is refused by
        // id, gift_amount and telegram, which stay 0, but accepted by the time fields: created_at
        // "123" gives 123 and deleted_at "9" gives 9. A true in updated_at counts as 1, while the
        // number 1 in enable does not count as true.
        const auto u = API::fromJson<API::User>(QJsonDocument::fromJson(R"({
            "id": "7", "balance": 250, "gift_amount": "300", "telegram": "42", "refer_code": 5,
            "created_at": "123", "updated_at": true, "enable": 1, "is_admin": null, "deleted_at": "9",
            "auth_methods": [{"auth_type": "email", "auth_identifier": "a@b.c", "verified": true}, 3],
            "rules": ["a", 3, null, "b"]})")
                                                    .object());
        QCOMPARE(u.id, 0);
        QCOMPARE(u.balance, 250.0);
        QCOMPARE(u.gift_amount, 0.0);
        QCOMPARE(u.telegram, 0);
        QCOMPARE(u.refer_code, QString());
        QCOMPARE(u.created_at, 123);
        QCOMPARE(u.updated_at, 1);
        QVERIFY(!u.enable);
        QVERIFY(!u.is_admin.has_value());
        QCOMPARE(u.deleted_at, std::optional<qint64>(9));
        // The stray 3 is not skipped: it becomes a second, default element, so positions in the
        // record match positions in the reply.
        QCOMPARE(u.auth_methods.size(), size_t(2));
        QCOMPARE(u.auth_methods[0].auth_identifier, QStringLiteral("a@b.c"));
        QVERIFY(u.auth_methods[0].verified);
        QVERIFY(u.auth_methods[1].auth_type.isEmpty());
        QCOMPARE(u.rules, QStringList({"a", "", "", "b"}));

        const auto admin =
            API::fromJson<API::User>(QJsonDocument::fromJson(R"({"is_admin": false})").object());
        QCOMPARE(admin.is_admin, std::optional<bool>(false));
    }

    // What the window shows of the panel's texts and lists is cut where no real one reaches, with a mark.
    void shownTextsAndListsAreBounded() {
        const QString code = QString(7 * 1024 * 1024, QLatin1Char('k'));
        const auto u = API::fromJson<API::User>(QJsonObject{{"refer_code", code}});
        QCOMPARE(u.refer_code.size(), PanelLimit::Code);
        // The mark counts towards the limit: Code - 1 characters are kept and the mark takes the
        // last place.
        QCOMPARE(u.refer_code, code.left(PanelLimit::Code - 1) + PanelLimit::CutMark);
        QCOMPARE(API::fromJson<API::User>(QJsonObject{{"refer_code", "ABC123"}}).refer_code, "ABC123");

        // A pair of UTF-16 halves is never split by the cut.
        const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(PanelLimit::Code);
        const QString cut = API::fromJson<API::User>(QJsonObject{{"refer_code", faces}}).refer_code;
        QVERIFY(cut.size() <= PanelLimit::Code);
        QVERIFY(cut.endsWith(PanelLimit::CutMark));
        // Each face takes two UTF-16 units. The unit just before the mark must not be a first half
        // left without its second, so the cut may come out one unit shorter than the limit.
        QVERIFY(!cut.at(cut.size() - 2).isHighSurrogate());

        QJsonArray devices;
        for (int id = 1; id <= 5; ++id)
            devices.append(QJsonObject{{"id", id}});
        const auto firstThree = API::arrayFromJson<API::UserDevice>(devices, 3);
        QCOMPARE(firstThree.size(), size_t(3));
        QCOMPARE(firstThree[2].id, 3);
        // The second argument is an upper bound, not a wanted size: five elements with a bound of
        // 10 stay five.
        QCOMPARE(API::arrayFromJson<API::UserDevice>(devices, 10).size(), size_t(5));
    }

    void deviceListKeepsEveryElement() {
        const auto devices =
            API::arrayFromJson<API::UserDevice>(QJsonDocument::fromJson(R"([1, {"id": 5}])").array());
        QCOMPARE(devices.size(), size_t(2));
        QCOMPARE(devices[0].id, 0);
        QCOMPARE(devices[1].id, 5);
    }

    void loginReplyToken_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("token");
        QTest::newRow("token") << QByteArray(R"({"msg":"success","data":{"token":"t1"}})") << "success"
                               << "t1";
        // Without a usable token the msg still reads "success", so a successful msg alone does not
        // prove that a sign-in delivered a token.
        QTest::newRow("empty data") << QByteArray(R"({"msg":"success","data":{}})") << "success"
                                    << "";
        QTest::newRow("data text") << QByteArray(R"({"msg":"success","data":"x"})") << "success"
                                   << "";
        QTest::newRow("data array") << QByteArray(R"({"msg":"success","data":[{"token":"t"}]})") << "success"
                                    << "";
        QTest::newRow("token number") << QByteArray(R"({"msg":"success","data":{"token":5}})") << "success"
                                      << "";
        QTest::newRow("not json") << QByteArray("oops") << ""
                                  << "";
    }
    void loginReplyToken() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, msg);
        QFETCH(QString, token);
        const auto r = API::fromJson<API::LoginResponse>(API::replyObject(QJsonDocument::fromJson(reply)));
        QCOMPARE(r.msg, msg);
        QCOMPARE(r.data.token, token);
    }

    void codeAndConfigReplies() {
        const auto sent = API::fromJson<API::SendCodeResponse>(
            QJsonDocument::fromJson(R"({"msg":"success","data":{"status":"true","code":null}})").object());
        // The status came as the text "true", which a bool field does not accept.
        QVERIFY(!sent.status);
        QVERIFY(!sent.code.has_value());
        const auto checked = API::fromJson<API::CheckCodeResponse>(
            QJsonDocument::fromJson(R"({"msg":"success","data":{"status":true}})").object());
        QVERIFY(checked.status);
        const auto config = API::fromJson<API::GlobalConfigResponse>(
            QJsonDocument::fromJson(
                R"({"msg":"success","data":{"auth":{"mobile":{"enable":true,"whitelist":["a",1]},"email":"x"}}})")
                .object());
        QVERIFY(config.data.mobile.enable);
        QCOMPARE(config.data.mobile.whitelist, QStringList({"a", ""}));
        // A text where the email object belongs gives a default email part and leaves the mobile
        // part beside it intact.
        QVERIFY(!config.data.email.enable);
    }
};

QTEST_GUILESS_MAIN(ApiRecordsTest)
#include "tst_apirecords.moc"
