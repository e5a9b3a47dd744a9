// The demo panel in-process: its accounts, sessions and plans through the app's own readers, and
// its answers to unknown paths and malformed requests.
#include "api.h"
#include "demopanel.h"
#include "parser.h"
#include "planRules.h"
#include "sanitizer.h"
#include "storeHandler.h"
#include "storeRecords.h"
#include "subscribeRecords.h"
#include "versionChecker.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace {

// What call() brings back. The status stays 0 when no HTTP answer arrived, as after a timeout, so
// a check for 200 or 404 catches that too.
struct Reply {
    int status = 0;
    QByteArray body;
    // A body that is not a JSON object gives an empty object here, so msg() turns into an empty
    // string and data() into an empty object, and a broken answer shows up as a failed comparison.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString msg() const { return json().value(QLatin1String("msg")).toString(); }
    // A null, a missing and an empty "data" look alike through this. Tests that care about the
    // difference ask json() for the value itself.
    QJsonObject data() const { return json().value(QLatin1String("data")).toObject(); }
};

// Drops scheme, host and query from an endpoint of the app, so that call() can put the path behind
// the address of the local panel.
QString pathOf(const QString& endpoint) {
    return QUrl(endpoint).path();
}

// Makes the request bodies, and in one session case the forged payload of a token.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// "exp" of a JWT's payload; 0 when the token is not one.
qint64 expiryOf(const QString& token) {
    const QStringList parts = token.split(u'.');
    // A token is header, payload and signature joined by dots. The 0 returned otherwise lies in
    // the past, so it fails the expiry checks of the callers.
    if (parts.size() != 3)
        return 0;
    // The payload is in the URL variant of Base64, with "-" and "_" for "+" and "/". Qt's decoder
    // does not ask for the padding that tokens leave out.
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
            .object();
    // JSON numbers are read as doubles, which hold a time in seconds exactly. Without an "exp" the
    // result is 0.
    return qint64(claims.value(QLatin1String("exp")).toDouble());
}

// True for names and addresses set aside for documentation, so that a demo node cannot point at
// somebody's real server.
bool documentationHost(const QString& host) {
    const QHostAddress address(host);
    // A null address means that the text is no IP literal, so it is judged as a name. The leading
    // dot matters: "jp.example.com" passes, while "example.com" and "badexample.com" do not.
    if (address.isNull())
        return host.endsWith(QLatin1String(".example.com")) || host.endsWith(QLatin1String(".example.net")) ||
               host.endsWith(QLatin1String(".example.org"));
    return address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("192.0.2.0/24"))) ||
           address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("198.51.100.0/24"))) ||
           address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("2001:db8::/32")));
}

} // namespace

// The cases share one panel, listening on a loopback port for the whole run, and reach it over
// real HTTP through call(), or through sendRaw() where a request must be malformed. What one case
// changes stays for the next: those that register accounts use addresses of their own, and orders
// go to a separate panel, because other cases count the demo account's plans. Waiting is done in
// event loops, so a panel living in this same thread can answer meanwhile.
class DemoPanelTest : public QObject {
    Q_OBJECT

    DemoPanel panel{demoSeed()};
    // ordersAndCheckout() points this at a panel of its own for a while; signIn() and plans()
    // follow, since they go through call().
    DemoPanel* target = &panel; // the panel that call() talks to
    QNetworkAccessManager manager;

    // Sends one request and blocks until it is answered or ten seconds have passed.
    Reply call(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
               const QString& token = {}) {
        // The port is asked for at each call, because the system picks it and the target can
        // change.
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(target->port()) + pathAndQuery));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // The token is the entire header value, without a scheme word in front. With no token the
        // header is left out altogether, which is what the "no token" rows rely on.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", token.toUtf8());
        // The general form takes any method name with a body, which the PUT and the odd-method
        // cases need.
        QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
        QEventLoop loop;
        // The reply can finish only while events are processed, so connecting after the request
        // was sent misses nothing.
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait if the panel never answers. The loop is the timer's context object, so a
        // timer still running when this function returns goes away with it.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // After a timeout there is no status attribute, and an invalid variant converts to 0.
        Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        // Deleted later by the event loop, as Qt asks for replies; the body has already been
        // copied out.
        reply->deleteLater();
        return result;
    }

    // Helper with two parameters, which Qt Test does not take for a test; the slot of the same
    // name without parameters is one. A refused sign-in returns an empty string, so callers check
    // isEmpty().
    QString signIn(const QString& email, const QString& password) {
        const Reply reply = call("POST", pathOf(ApiEndpoints::Auth::Login),
                                 compact({{"email", email}, {"identifier", email}, {"password", password}}));
        return reply.data().value(QLatin1String("token")).toString();
    }

    // Reads the list with the app's own record reader. A refusal carries no list and so ends up
    // like an account without plans; where that matters, check the message as well.
    std::vector<API::UserSubscribeItem> plans(const QString& token) {
        const Reply reply = call("GET", pathOf(ApiEndpoints::User::Subscribe), {}, token);
        return API::arrayFromJson<API::UserSubscribeItem>(
            reply.data().value(QLatin1String("list")).toArray());
    }

    // Raw bytes to the panel; whatever comes back before the panel closes, `enough` bytes came (then
    // within a generous time) or, when nothing is expected, it stays quiet for 1.5 s.
    QByteArray sendRaw(const QByteArray& bytes, qsizetype enough) {
        QTcpSocket socket;
        // Goes to the shared panel directly, whatever target says.
        socket.connectToHost(QHostAddress::LocalHost, panel.port());
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        QByteArray received;
        QEventLoop loop;
        // The loop as context object cuts the connection when it is destroyed, so the lambda
        // cannot touch these locals afterwards.
        connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
            received += socket.readAll();
            // TCP may deliver the answer in pieces, so they are gathered until the length is
            // reached. For "HTTP/1.1 400" that is 12 bytes, enough to judge the status line
            // without waiting for the rest.
            if (enough > 0 && received.size() >= enough)
                loop.quit();
        });
        // A panel that answers and closes ends the wait early, also when fewer bytes came than
        // hoped for.
        connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        // With an answer expected the long limit is a mere safety net. With silence expected the
        // short one is the test itself, and the full 1.5 s always pass unless the panel closes.
        QTimer::singleShot(enough > 0 ? 10000 : 1500, &loop, &QEventLoop::quit);
        loop.exec();
        // Picks up bytes that arrived after the last readyRead was handled.
        return received + socket.readAll();
    }

private slots:
    // Port 0 lets the system choose a free port, so parallel runs do not collide. If listening
    // fails, Qt Test skips the remaining cases.
    void initTestCase() { QVERIFY2(panel.listen(0), qPrintable(panel.errorString())); }

    void signIn_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        // Also tells signIn() which way to go: "success" leads to the token checks, anything else
        // to the check that no token was given.
        QTest::addColumn<QString>("expectedMsg");

        const QString email = ApiEndpoints::Auth::Login;
        const QString phone = ApiEndpoints::Auth::LoginTelephone;
        const QString demo = DemoCredentials::Email;
        const QString tel = DemoCredentials::Telephone;
        const QString pw = DemoCredentials::Password;
        const QString success = QStringLiteral("success");
        // A wrong password and an unknown address share this text, so the answer does not tell
        // whether an account exists.
        const QString badEmail = QStringLiteral("Invalid email or password");
        const QString badPhone = QStringLiteral("Invalid phone number or password");

        QTest::newRow("e-mail") << email << compact({{"email", demo}, {"identifier", demo}, {"password", pw}})
                                << success;
        // The address is matched without regard to case. "identifier" is missing here, so the
        // panel has to manage without it.
        QTest::newRow("e-mail in capitals")
            << email << compact({{"email", demo.toUpper()}, {"password", pw}}) << success;
        QTest::newRow("wrong password")
            << email << compact({{"email", demo}, {"password", pw + "x"}}) << badEmail;
        // Unlike the address, the password counts case.
        QTest::newRow("password in other case")
            << email << compact({{"email", demo}, {"password", pw.toUpper()}}) << badEmail;
        QTest::newRow("unknown e-mail")
            << email << compact({{"email", "nobody@example.com"}, {"password", pw}}) << badEmail;
        QTest::newRow("empty password") << email << compact({{"email", demo}, {"password", ""}}) << badEmail;
        // A value of the wrong JSON type is refused like a wrong password and not reported as a
        // malformed request.
        QTest::newRow("password as number")
            << email << QByteArray(R"({"email":"demo@example.com","password":1})") << badEmail;
        // This row and the next two hold no usable JSON object, yet they get the ordinary refusal
        // with status 200.
        QTest::newRow("no body") << email << QByteArray() << badEmail;
        QTest::newRow("not JSON") << email << QByteArray("email=demo@example.com") << badEmail;
        QTest::newRow("JSON array") << email << QByteArray(R"(["demo@example.com"])") << badEmail;
        QTest::newRow("telephone and password") << phone
                                                << compact({{"telephone", tel},
                                                            {"telephone_area_code", "86"},
                                                            {"identifier", tel},
                                                            {"telephone_code", ""},
                                                            {"password", pw}})
                                                << success;
        QTest::newRow("telephone, wrong password")
            << phone << compact({{"telephone", tel}, {"telephone_area_code", "86"}, {"password", "nope"}})
            << badPhone;
        // The number alone is not enough: the area code is part of what identifies the account.
        QTest::newRow("telephone, other area code")
            << phone << compact({{"telephone", tel}, {"telephone_area_code", "1"}, {"password", pw}})
            << badPhone;
        // A code stands in for the password, which is absent here.
        QTest::newRow("telephone with a code")
            << phone
            << compact({{"telephone", tel}, {"telephone_area_code", "86"}, {"telephone_code", "123456"}})
            << success;
        // An empty code counts as none, so neither way of signing in is left.
        QTest::newRow("telephone without password or code")
            << phone << compact({{"telephone", tel}, {"telephone_area_code", "86"}, {"telephone_code", ""}})
            << badPhone;
    }

    void signIn() {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedMsg);

        const Reply reply = call("POST", pathOf(endpoint), body);
        // Refusals come with status 200 as well; only the message inside tells them from a
        // success.
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.msg(), expectedMsg);
        const QString token = reply.data().value(QLatin1String("token")).toString();
        if (expectedMsg != QLatin1String("success")) {
            QVERIFY(token.isEmpty());
            return;
        }
        // The client takes the session's expiry from the token's payload.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The lower bound asks for more than an hour of validity. The upper one is the panel's
        // stated lifetime with five seconds to spare for the clock readings.
        QVERIFY(expiryOf(token) > now + 3600);
        QVERIFY(expiryOf(token) <= now + DemoPanel::TokenLifetimeSeconds + 5);
        // The token must also work, not merely look right: the panel takes it back for a call that
        // needs a session.
        QCOMPARE(call("GET", pathOf(ApiEndpoints::User::Info), {}, token).msg(), QStringLiteral("success"));
    }

    // Every call made for a signed-in user refuses a token the panel did not issue.
    void sessionCallsNeedIssuedToken_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("endpoint");
        // An index into kinds below, and the case number in the switch of
        // sessionCallsNeedIssuedToken(). Reordering one means reordering the other.
        QTest::addColumn<int>("tokenKind");

        // The method belongs to the check: with the wrong one a path would answer "Not Found" and
        // never reach the token.
        const QList<QPair<QByteArray, QString>> calls{{"GET", ApiEndpoints::User::Info},
                                                      {"GET", ApiEndpoints::User::Subscribe},
                                                      {"POST", ApiEndpoints::Subscribe::ClaimFree},
                                                      {"GET", ApiEndpoints::Subscribe::List},
                                                      {"GET", ApiEndpoints::Portal::PaymentMethod},
                                                      {"POST", ApiEndpoints::Order::Pre},
                                                      {"POST", ApiEndpoints::Order::Purchase},
                                                      {"POST", ApiEndpoints::Portal::OrderCheckout},
                                                      {"GET", ApiEndpoints::Order::Detail}};
        const QStringList kinds{"no token", "not a JWT", "payload changed", "signature of another panel",
                                "Bearer prefix"};
        // Nine calls times five kinds of token give 45 rows, each named after its method, path and
        // token.
        for (const auto& [method, endpoint] : calls) {
            for (int kind = 0; kind < kinds.size(); ++kind)
                QTest::addRow("%s %s, %s", method.constData(), qPrintable(pathOf(endpoint)),
                              qPrintable(kinds[kind]))
                    << method << endpoint << kind;
        }
    }

    void sessionCallsNeedIssuedToken() {
        QFETCH(QByteArray, method);
        QFETCH(QString, endpoint);
        QFETCH(int, tokenKind);

        // Two of the kinds are built from a valid token, so that just the one altered part can be
        // the cause of the refusal.
        const QString good = signIn(DemoCredentials::Email, DemoCredentials::Password);
        QStringList parts = good.split(u'.');
        QCOMPARE(parts.size(), 3);
        QString token;
        switch (tokenKind) {
        case 1:
            // Has no dots, so it does not even split into the three parts of a token.
            token = QStringLiteral("demo-token");
            break;
        case 2: { // a later expiry and another user, keeping the old signature
            const QJsonObject claims{{"UserId", 2}, {"exp", QDateTime::currentSecsSinceEpoch() + 99999}};
            // Encoded as a real payload would be, in the URL alphabet without padding, so the
            // token stays well-formed and fails on its signature.
            parts[1] = QString::fromLatin1(
                compact(claims).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            token = parts.join(u'.');
            break;
        }
        case 3: {
            // Built from the same seed, so account and password are identical. Its token is
            // genuine in form and must still be refused here, which means that what a panel
            // accepts depends on the instance.
            DemoPanel other(demoSeed());
            QVERIFY(other.listen(0));
            // This request is written out because call() would send it to the shared panel.
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(other.port()) +
                                         pathOf(ApiEndpoints::Auth::Login)));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            QNetworkReply* reply = manager.post(request, compact({{"email", DemoCredentials::Email},
                                                                  {"password", DemoCredentials::Password}}));
            // Keeps processing events while it waits, so the second panel gets to answer.
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), waitMs(10000));
            token = QJsonDocument::fromJson(reply->readAll())
                        .object()
                        .value("data")
                        .toObject()
                        .value("token")
                        .toString();
            reply->deleteLater();
            // An empty token would be refused too, and the row would pass as a copy of "no token"
            // without testing the foreign signature.
            QVERIFY(!token.isEmpty());
            break;
        }
        case 4:
            // A valid token behind a scheme word is refused, so clients must send it bare.
            token = QStringLiteral("Bearer ") + good;
            break;
        // Kind 0 leaves the token empty, and call() then sends no Authorization header.
        default:
            break;
        }

        const Reply reply = call(method, pathOf(endpoint), {}, token);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.msg(), QStringLiteral("invalid access"));
        // The member has to be present and null: for a missing one value() returns an undefined
        // value, for which isNull() is false.
        QVERIFY(reply.json().value(QLatin1String("data")).isNull());
    }

    // The demo account's plans, read and judged by the app's own rules, with every share link parsed by
    // the app's parsers: a free plan and a VIP plan with nodes of the three protocols in several
    // clusters, on documentation addresses only but for the free plan's working node on loopback.
    void demoAccountPlans() {
        const QString token = signIn(DemoCredentials::Email, DemoCredentials::Password);
        const std::vector<API::UserSubscribeItem> all = plans(token);
        QCOMPARE(all.size(), size_t(2));
        // The app's display rule puts the VIP plan first, which the indexes below depend on.
        const std::vector<API::UserSubscribeItem> shown = PlanRules::displayedSubscriptions(all);
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(PlanRules::subscriptionTierForItem(shown[0]), PlanRules::SubscriptionTier::Vip);
        QCOMPARE(PlanRules::subscriptionTierForItem(shown[1]), PlanRules::SubscriptionTier::Free);

        // Compared as lists, so the order of the clusters is fixed along with their names.
        const QMap<PlanRules::SubscriptionTier, QStringList> expectedClusters{
            {PlanRules::SubscriptionTier::Vip, {"JP", "US", "HK", "SG", "DE", "GB"}},
            {PlanRules::SubscriptionTier::Free, {"US"}}};
        for (const API::UserSubscribeItem& plan : shown) {
            const PlanRules::SubscriptionTier tier = PlanRules::subscriptionTierForItem(plan);
            // The address is made by the app from the plan's token, but only its path and query
            // are used, to keep the request on the local panel.
            const QUrl url(PlanRules::subscriptionConfigUrlForToken(plan.token));
            // Sent without a session token: the plan's own token in the query is enough to fetch
            // the configuration.
            const Reply config = call("GET", url.path() + u'?' + url.query());
            QCOMPARE(config.status, 200);

            QJsonArray outbounds;
            QList<QString> tags;
            // The body is Base64 over one share link per line. A trailing line break would add an
            // empty entry, which would reach the parser and upset the count below.
            const QStringList links = QString::fromUtf8(QByteArray::fromBase64(config.body)).split(u'\n');
            for (const QString& line : links) {
                QUrl link(line, QUrl::TolerantMode);
                // Each link that parses adds to outbounds and tags, so both grow over the whole
                // loop. On failure just the part behind the "@" is printed, which keeps the node's
                // credentials out of the log.
                QVERIFY2(parseHandler(link, outbounds, tags, line.section(QStringLiteral("://"), 0, 0)),
                         qPrintable(line.section(u'@', 1)));
            }
            // The plan's node list and its configuration must agree in number, or the app would
            // show nodes it cannot connect to.
            QCOMPARE(qsizetype(plan.nodes.size()), links.size());

            QSet<QString> types;
            for (const QJsonValue& outbound : outbounds) {
                types.insert(outbound[QLatin1String("type")].toString());
                const QString server = outbound[QLatin1String("server")].toString();
                // The one exception to documentation addresses, held tight: free plan, this tag,
                // loopback and the port set at build time must all match.
                const bool workingNode = tier == PlanRules::SubscriptionTier::Free &&
                                         outbound[QLatin1String("tag")].toString() == DemoNodeServer::Tag &&
                                         server == QLatin1String("127.0.0.1") &&
                                         outbound[QLatin1String("server_port")].toInt() == TERVO_DEMO_NODE_PORT;
                QVERIFY2(documentationHost(server) || workingNode, qPrintable(server));
            }
            // An exact set: a missing protocol fails, and so does an additional one.
            QCOMPARE(types, (QSet<QString>{"vless", "shadowsocks", "hysteria2"}));

            // The clusters the plan may connect through, and those its picker lists (a free plan's
            // picker shows the paid countries of its configuration, locked).
            const auto clustersOf = [](const QStringList& eligibleTags) {
                // Reduces the app's grouped entries to their names, kept in the order of the
                // groups.
                QStringList names;
                for (const QVariant& entry : PlanRules::groupTagsByCluster(eligibleTags))
                    names.append(entry.toMap().value("name").toString());
                return names;
            };
            // Filtering by the plan's own tier gives what it may use: six clusters for VIP, "US"
            // alone for the free plan.
            const QStringList clusters = clustersOf(PlanRules::filterTagsForTier(tags, tier));
            QCOMPARE(clusters, expectedClusters.value(tier));
            // Filtering the same tags as VIP must give all six for both plans, so the free plan's
            // configuration has to carry the paid nodes too.
            QCOMPARE(clustersOf(PlanRules::filterTagsForTier(tags, PlanRules::SubscriptionTier::Vip)),
                     expectedClusters.value(PlanRules::SubscriptionTier::Vip));
            // Automatic selection needs at least one candidate in either tier.
            QVERIFY(!PlanRules::autoTagsForTier(tags, tier).isEmpty());
            // A cluster code without an English name would leave the picker nothing to show in
            // that language.
            for (const QString& cluster : clusters)
                QVERIFY2(!PlanRules::englishForIsoCode(cluster).isEmpty(), qPrintable(cluster));
        }
    }

    // A new account: codes, registration, an empty plan list, then the free-plan claim and its cool-down.
    void registrationAndFreeClaim_data() {
        QTest::addColumn<bool>("telephone");
        QTest::newRow("e-mail") << false;
        QTest::newRow("telephone") << true;
    }

    void registrationAndFreeClaim() {
        QFETCH(bool, telephone);
        // Neither identity is in use before its row runs: both rows expect registration to
        // succeed, and the accounts stay on the shared panel afterwards.
        const QString identity =
            telephone ? QStringLiteral("13912345678") : QStringLiteral("new@example.org");
        const QString key = telephone ? QStringLiteral("telephone") : QStringLiteral("email");
        const QString sendPath =
            pathOf(telephone ? ApiEndpoints::Common::SendSmsCode : ApiEndpoints::Common::SendCode);
        const QString registerPath =
            pathOf(telephone ? ApiEndpoints::Auth::RegisterTelephone : ApiEndpoints::Auth::Register);
        // The part common to sending a code, registering and signing in. A telephone number
        // travels with its area code in a member of its own.
        QJsonObject contact{{key, identity}};
        if (telephone)
            contact.insert("telephone_area_code", "86");

        QJsonObject send = contact;
        send.insert("type", 1);
        // Has to listen before the request, since the signal comes while the call is being
        // answered.
        QSignalSpy codes(&panel, &DemoPanel::codeSent);
        Reply reply = call("POST", sendPath, compact(send));
        QCOMPARE(reply.msg(), QStringLiteral("success"));
        QCOMPARE(reply.data().value("status").toBool(), true);
        // The code it "sent" is told to whoever runs the demo.
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().at(0).toString(), identity);
        // The form alone is checked, because the digits differ from run to run.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(codes.first().at(1).toString()).hasMatch());

        // The checking call wants one account string: for the telephone the area code is put in
        // front, giving "8613912345678". The code sent here is a fixed one and not the one just
        // announced, and it is accepted all the same.
        const QJsonObject check{{"method", telephone ? "mobile" : "email"},
                                {"account", telephone ? "86" + identity : identity},
                                {"code", "000000"},
                                {"type", 1}};
        reply = call("POST", pathOf(ApiEndpoints::Common::CheckCode), compact(check));
        QCOMPARE(reply.data().value("status").toBool(), true);
        // Only the code is emptied. The answer is then a false status within the data.
        QJsonObject noCode = check;
        noCode.insert("code", "");
        reply = call("POST", pathOf(ApiEndpoints::Common::CheckCode), compact(noCode));
        QCOMPARE(reply.data().value("status").toBool(), false);

        QJsonObject registration = contact;
        registration.insert("identifier", identity);
        registration.insert("password", "fresh-pass");
        registration.insert("domain", "Tervo VPN");
        // The empty code has to be tried before the successful registration, because afterwards
        // the account exists and that refusal would hide this one.
        registration.insert("code", "");
        QCOMPARE(call("POST", registerPath, compact(registration)).msg(),
                 QStringLiteral("Invalid verification code"));
        registration.insert("code", "000000");
        reply = call("POST", registerPath, compact(registration));
        QCOMPARE(reply.msg(), QStringLiteral("success"));
        const QString token = reply.data().value("token").toString();
        QVERIFY(expiryOf(token) > QDateTime::currentSecsSinceEpoch());
        // The same body a second time: the identity is taken now.
        QCOMPARE(call("POST", registerPath, compact(registration)).msg(),
                 QStringLiteral("User already exists"));
        // A code for registering is also refused once the account exists, though this very request
        // succeeded above.
        QCOMPARE(call("POST", sendPath, compact(send)).data().value("status").toBool(), false);

        // The new password signs in.
        QJsonObject login = contact;
        login.insert("password", "fresh-pass");
        reply =
            call("POST", pathOf(telephone ? ApiEndpoints::Auth::LoginTelephone : ApiEndpoints::Auth::Login),
                 compact(login));
        QCOMPARE(reply.msg(), QStringLiteral("success"));

        // A new account starts without plans, so the plan counted after the claim can come from
        // nowhere else.
        QVERIFY(plans(token).empty());
        reply = call("POST", pathOf(ApiEndpoints::Subscribe::ClaimFree), {}, token);
        QCOMPARE(reply.msg(), QStringLiteral("success"));
        QCOMPARE(reply.data().value("success").toBool(), true);
        const std::vector<API::UserSubscribeItem> granted = plans(token);
        QCOMPARE(granted.size(), size_t(1));
        QCOMPARE(PlanRules::subscriptionTierForItem(granted[0]), PlanRules::SubscriptionTier::Free);
        // The granted plan must pass the app's own rule for a plan it can connect with, and its
        // configuration must be ready at once.
        QVERIFY(PlanRules::isUsableSubscription(granted[0]));
        const QUrl url(PlanRules::subscriptionConfigUrlForToken(granted[0].token));
        QCOMPARE(call("GET", url.path() + u'?' + url.query()).status, 200);

        reply = call("POST", pathOf(ApiEndpoints::Subscribe::ClaimFree), {}, token);
        QCOMPARE(reply.msg(), QStringLiteral("success"));
        // The cool-down is no error: the message still says success, and the inner flag tells that
        // nothing was granted.
        QCOMPARE(reply.data().value("success").toBool(), false);
        const qint64 wait = API::readInt64(reply.data(), QLatin1String("remaining_time"));
        // The wait is in seconds and starts at one day: just below 86400 for a claim made a moment
        // ago, and above 82800 even on a slow machine.
        QVERIFY(wait > 23 * 3600 && wait <= 24 * 3600);
        // The refused claim must leave the plan list as it was.
        QCOMPARE(plans(token).size(), size_t(1));
    }

    void registrationRefusals_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedMsg");
        // Differs from the seeded address in case alone, so the check for duplicates has to ignore
        // case as signing in does.
        QTest::newRow("e-mail taken")
            << ApiEndpoints::Auth::Register
            << compact({{"email", "DEMO@example.com"}, {"password", "x"}, {"code", "1"}})
            << "User already exists";
        QTest::newRow("not an e-mail address")
            << ApiEndpoints::Auth::Register << compact({{"email", "demo"}, {"password", "x"}, {"code", "1"}})
            << "Invalid email address";
        // The address is a free one, so the missing password is the only reason left for refusing.
        QTest::newRow("no password") << ApiEndpoints::Auth::Register
                                     << compact({{"email", "other@example.org"}, {"code", "1"}})
                                     << "Password is required";
        QTest::newRow("telephone taken") << ApiEndpoints::Auth::RegisterTelephone
                                         << compact({{"telephone", DemoCredentials::Telephone},
                                                     {"telephone_area_code", "86"},
                                                     {"password", "x"},
                                                     {"code", "1"}})
                                         << "User already exists";
        // Seven digits where the seeded area code expects more; the number is judged before any
        // account is made.
        QTest::newRow("short telephone") << ApiEndpoints::Auth::RegisterTelephone
                                         << compact({{"telephone", "1380013"},
                                                     {"telephone_area_code", "86"},
                                                     {"password", "x"},
                                                     {"code", "1"}})
                                         << "Invalid phone number";
    }

    void registrationRefusals() {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedMsg);
        const Reply reply = call("POST", pathOf(endpoint), body);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.msg(), expectedMsg);
        // Asks the app's own success test as well, which has to see a refusal despite status 200.
        QVERIFY(!API::isSuccess(reply.json()));
    }

    void passwordReset() {
        const QString path = pathOf(ApiEndpoints::Auth::Register);
        // Works on an account made for this case. Changing the demo account's password would lock
        // out the cases that follow.
        QCOMPARE(call("POST", path,
                      compact({{"email", "reset@example.org"}, {"password", "old-pass"}, {"code", "1"}}))
                     .msg(),
                 QStringLiteral("success"));
        const QString reset = pathOf(ApiEndpoints::Auth::ResetPassword);
        QCOMPARE(call("POST", reset,
                      compact({{"email", "reset@example.org"}, {"password", "new-pass"}, {"code", ""}}))
                     .msg(),
                 QStringLiteral("Invalid verification code"));
        // The refused reset must not have touched anything, so the old password still signs in.
        QVERIFY(!signIn("reset@example.org", "old-pass").isEmpty());
        // The capital letter shows that a reset finds the account regardless of case.
        const Reply reply =
            call("POST", reset,
                 compact({{"email", "Reset@example.org"}, {"password", "new-pass"}, {"code", "7"}}));
        QCOMPARE(reply.msg(), QStringLiteral("success"));
        // Both directions count: the old password has to stop working, and the new one has to
        // work.
        QVERIFY(signIn("reset@example.org", "old-pass").isEmpty());
        QVERIFY(!signIn("reset@example.org", "new-pass").isEmpty());
    }

    // The seeded support history, and a conversation: a new ticket and each reply get a staff answer.
    void ticketDesk() {
        const QString token = signIn(DemoCredentials::Email, DemoCredentials::Password);
        const QString list = pathOf(ApiEndpoints::Ticket::List);
        // Without a status filter the list holds the tickets still open. Both lists are read
        // before a ticket is created, as the counts are those of the seed.
        const QJsonArray open = call("GET", list + "?page=1&size=50", {}, token).data().value("list").toArray();
        // Status 4 is the closed state, the same value that the update below sets.
        const QJsonArray closed = call("GET", list + "?page=1&size=50&status=4", {}, token).data().value("list").toArray();
        QCOMPARE(open.size(), 2);
        QCOMPARE(closed.size(), 1);
        // The ticket calls refuse a missing session with HTTP status 401, unlike the calls in
        // sessionCallsNeedIssuedToken(), which answer 200.
        QCOMPARE(call("GET", list + "?page=1&size=50").status, 401);
        const QString other = signIn("other-tickets@example.org", "x");
        QVERIFY(other.isEmpty()); // no such account: nobody else's tickets are reachable without one

        const Reply created = call("POST", pathOf(ApiEndpoints::Ticket::Create),
                                   compact({{"title", "Slow speeds"}, {"description", "Evenings only."}}), token);
        QCOMPARE(created.msg(), QStringLiteral("success"));
        const int id = created.data().value("id").toInt();
        const QString detail = pathOf(ApiEndpoints::Ticket::Detail) + QStringLiteral("?id=%1").arg(id);
        // Fetches the ticket afresh at each call, so the waiting macros below can poll it. Whoever
        // is not "User" counts as staff, and each match adds 1.
        const auto staffReplies = [&] {
            int count = 0;
            for (const QJsonValue& follow : call("GET", detail, {}, token).data().value("follow").toArray())
                count += follow.toObject().value("from").toString() != QLatin1String("User");
            return count;
        };
        // The answer comes some time after the ticket, hence the polling. The count is exact, so a
        // second answer to the same message would fail too.
        QTRY_COMPARE_WITH_TIMEOUT(staffReplies(), 1, 15000);
        // Type 2 carries a picture as its content, type 1 plain text.
        const Reply image = call("POST", pathOf(ApiEndpoints::Ticket::Follow),
                                 compact({{"ticket_id", id}, {"from", "User"}, {"type", 2}, {"content", demoTicketPicture()}}),
                                 token);
        QCOMPARE(image.msg(), QStringLiteral("success"));
        // The count runs over the whole ticket: the first answer and one for the picture.
        QTRY_COMPARE_WITH_TIMEOUT(staffReplies(), 2, 15000);
        QCOMPARE(call("PUT", pathOf(ApiEndpoints::Ticket::Update), compact({{"id", id}, {"status", 4}}), token).msg(),
                 QStringLiteral("success"));
        // The closed ticket rejects the message instead of opening again.
        QCOMPARE(call("POST", pathOf(ApiEndpoints::Ticket::Follow),
                      compact({{"ticket_id", id}, {"from", "User"}, {"type", 1}, {"content", "again"}}), token)
                     .msg(),
                 QStringLiteral("Ticket is closed"));
    }

    void siteConfigurationAndVersionFile() {
        // Fetched without a token, as the app needs it before anyone has signed in.
        const Reply site = call("GET", pathOf(ApiEndpoints::Common::SiteConfig));
        QCOMPARE(site.msg(), QStringLiteral("success"));
        const QJsonObject auth = site.data().value("auth").toObject();
        // Both ways of signing in must be switched on here, since the demo account can use either.
        QCOMPARE(auth.value("mobile").toObject().value("enable").toBool(), true);
        QCOMPARE(auth.value("email").toObject().value("enable").toBool(), true);

        const Reply version = call("GET", QString::fromLatin1(DemoPanel::VersionFilePath));
        QCOMPARE(version.status, 200);
        // Read from the top level: this file is plain JSON without the "data" envelope of the
        // other answers.
        const QString minimum = version.json().value("min_version").toString();
        QCOMPARE(minimum, QStringLiteral("1.0.0"));
        // A client at 1.1.0 must not be told to update. The app's own comparison decides, as
        // comparing text would put "1.10.0" before "1.2.0".
        QVERIFY(VersionChecker::compareVersions(QStringLiteral("1.1.0"), minimum) >= 0);
        const QUrl update(version.json().value("update_url").toString());
        QCOMPARE(update.scheme(), QStringLiteral("https"));
        QVERIFY(!update.host().isEmpty());
    }

    // The store the demo account sees: several plans with their period prices, a balance method and an
    // external one, and the currency of the site configuration.
    void storeCatalogueAndPaymentMethods() {
        const QString token = signIn(DemoCredentials::Email, DemoCredentials::Password);
        // Read into the app's records instead of raw JSON, so a member the app cannot read shows
        // up here.
        const auto site = API::fromJson<API::SiteConfigResponse>(
            call("GET", pathOf(ApiEndpoints::Common::SiteConfig)).json());
        QCOMPARE(site.data.currency.currency_symbol, QStringLiteral("¥"));

        const auto catalogue = API::fromJson<API::PortalSubscribeListResponse>(
            call("GET", pathOf(ApiEndpoints::Subscribe::List) + "?language=zh-CN", {}, token).json());
        QCOMPARE(catalogue.msg, QStringLiteral("success"));
        QStringList names;
        QSet<QString> units;
        QSet<int> periods;
        // Gathers over all plans: names into a list, where order and repeats count, units and
        // periods into sets, where they do not.
        for (const API::Subscribe& plan : catalogue.data.list) {
            names.append(plan.name);
            units.insert(plan.unit_time);
            QVERIFY(plan.device_limit > 0);
            // The quantities offered with a discount, taken together: 3 and 12.
            for (const API::SubscribeDiscount& offer : plan.discount)
                periods.insert(offer.quantity);
        }
        QCOMPARE(names, QStringList({"VIP", "VIP Family", "VIP Trial"}));
        QCOMPARE(units, QSet<QString>({"Month", "Year", "Week"}));
        QCOMPARE(periods, QSet<int>({3, 12}));
        // The rewards page redeems the first plan: the demo balance covers it.
        QVERIFY(catalogue.data.list.front().unit_price > 0);
        // Demands more than twice the price, so that one redemption leaves enough for another. The
        // balance comes from the seed, whose first account is the demo account.
        QVERIFY(catalogue.data.list.front().unit_price * 2 < demoSeed().accounts.first().balance);
        // 200 GiB, that is 214748364800 bytes. The LL suffix makes the product 64 bits wide; as an
        // int it would overflow.
        QCOMPARE(catalogue.data.list.front().traffic, 200LL * 1024 * 1024 * 1024);

        const auto methods = API::fromJson<API::PaymentMethodListResponse>(
            call("GET", pathOf(ApiEndpoints::Portal::PaymentMethod), {}, token).json());
        QStringList platforms;
        for (const API::PaymentMethod& method : methods.data.list) {
            platforms.append(method.platform);
            // A method's name is itself a JSON text with one entry per language, so it needs a
            // second parse.
            const QJsonObject names = QJsonDocument::fromJson(method.name.toUtf8()).object();
            QVERIFY(!names.value("en-US").toString().isEmpty() && !names.value("zh-CN").toString().isEmpty());
        }
        // The order is part of the check, as it is the order in which the panel lists them.
        QCOMPARE(platforms, QStringList({"balance", "alipay", "wechat", "credit"}));
    }

    // Prices of the monthly VIP plan for a quarter (95 % of three months), with each kind of coupon.
    void previewsWithCoupons_data() {
        QTest::addColumn<QString>("coupon");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<double>("couponDiscount");
        QTest::addColumn<double>("amount");
        // Amounts are in hundredths. Three months at 1990 make 5970; 5 % of that is 298.5, cut to
        // 298, which leaves 5672.
        QTest::newRow("none") << ""
                              << "success" << 0.0 << 5672.0;
        // The coupon applies after the period discount: 10 % of 5672 is 567.2, cut to 567, leaving
        // 5105.
        QTest::newRow("percentage") << "DEMO10"
                                    << "success" << 567.0 << 5105.0;
        // A fixed 500, that is 5.00, taken from 5672.
        QTest::newRow("fixed") << "SAVE5"
                               << "success" << 500.0 << 5172.0;
        // For refused coupons the two numbers are placeholders: the test returns before it
        // compares them.
        QTest::newRow("expired") << "SPRING2025"
                                 << "Coupon has expired" << 0.0 << 0.0;
        QTest::newRow("unknown") << "NOPE"
                                 << "Coupon not found" << 0.0 << 0.0;
        // Coupon codes count case, unlike e-mail addresses.
        QTest::newRow("other case") << "demo10"
                                    << "Coupon not found" << 0.0 << 0.0;
    }
    void previewsWithCoupons() {
        QFETCH(QString, coupon);
        const QString token = signIn(DemoCredentials::Email, DemoCredentials::Password);
        QJsonObject body{{"subscribe_id", 2}, {"quantity", 3}, {"payment", 2}};
        // Without a coupon the member is left out and not sent empty.
        if (!coupon.isEmpty())
            body.insert("coupon", coupon);
        const Reply reply = call("POST", pathOf(ApiEndpoints::Order::Pre), compact(body), token);
        QTEST(reply.msg(), "msg");
        const auto preview = API::fromJson<API::PreOrderResponse>(reply.json());
        // A refused coupon refuses the whole preview, so there are no prices left to check.
        if (preview.msg != QLatin1String("success"))
            return;
        // Price and period discount are the same for every accepted coupon; only the two values
        // below vary with the row.
        QCOMPARE(preview.data.price, 5970.0);
        QCOMPARE(preview.data.discount, 298.0);
        QTEST(preview.data.coupon_discount, "couponDiscount");
        QTEST(preview.data.amount, "amount");
    }

    // Orders on a panel of their own: a balance checkout pays at once from the balance, an address
    // checkout opens the local payment page and is paid a moment later.
    void ordersAndCheckout() {
        DemoSeed seed = demoSeed();
        // One second is long enough to see the order unpaid and short enough to wait for.
        seed.store.paymentDelaySeconds = 1;
        DemoPanel local(seed);
        QVERIFY(local.listen(0));
        target = &local;
        // Declared after the local panel and therefore run before it is destroyed, also when a
        // check fails, so target never points at a panel that is gone.
        const auto restore = qScopeGuard([this] { target = &panel; });

        // Signed in after the switch: a token from the shared panel would be refused here.
        const QString token = signIn(DemoCredentials::Email, DemoCredentials::Password);
        const auto balance = [&] {
            return call("GET", pathOf(ApiEndpoints::User::Info), {}, token)
                .data()
                .value("balance")
                .toInteger();
        };
        // Returns the order number, or an empty string when the order was refused.
        const auto order = [&](const QString& endpoint, const QJsonObject& body) {
            return call("POST", pathOf(endpoint), compact(body), token).data().value("order_no").toString();
        };
        // Each use is a new attempt to pay. The return address is sent along but not visited.
        const auto checkout = [&](const QString& number) {
            return API::fromJson<API::CheckoutResponse>(
                call("POST", pathOf(ApiEndpoints::Portal::OrderCheckout),
                     compact({{"orderNo", number}, {"returnUrl", "https://example.com/tervo"}}), token)
                    .json());
        };
        // The values seen below are 1 for an order waiting for payment and 2 for a paid one.
        const auto status = [&](const QString& number) {
            return API::fromJson<API::OrderDetailResponse>(
                       call("GET", pathOf(ApiEndpoints::Order::Detail) + "?order_no=" + number, {}, token)
                           .json())
                .data.status;
        };
        // Taken before the first order; the later balances are all measured against this one.
        const qint64 start = balance();
        const std::vector<API::UserSubscribeItem> held = plans(token);

        // Balance: a trial bought for 3.00, paid at once, a plan more.
        const QString trial =
            order(ApiEndpoints::Order::Purchase, {{"subscribe_id", 3}, {"quantity", 1}, {"payment", 1}});
        QVERIFY(!trial.isEmpty());
        // Ordering by itself takes no money: the order waits until checkout.
        QCOMPARE(status(trial), 1);
        const auto paid = checkout(trial);
        QCOMPARE(paid.msg, QStringLiteral("success"));
        QCOMPARE(paid.data.type, QStringLiteral("balance"));
        // A payment from the balance has no page to open, so the address is absent and not an
        // empty string.
        QVERIFY(!paid.data.checkout_url);
        QCOMPARE(status(trial), 2);
        QCOMPARE(balance(), start - 300);
        QCOMPARE(plans(token).size(), held.size() + 1);
        // An order is paid once. A repeated checkout is refused, and the balance check further
        // down shows that nothing more was taken.
        QCOMPARE(checkout(trial).msg, QStringLiteral("Order is not pending"));

        // A renewal of the held VIP plan and its traffic reset, both from the balance (the reset by the
        // listed method that the panel also settles from the balance).
        const auto vip =
            std::find_if(held.cbegin(), held.cend(), [](const auto& p) { return p.subscribe_id == 2; });
        // Points into held, the list read before any order, so it still has the old expiry when
        // the renewal is judged.
        QVERIFY(vip != held.cend());
        // A renewal names the plan the user holds, not the catalogue plan that a purchase names.
        const QString renewal = order(ApiEndpoints::Order::Renewal,
                                      {{"user_subscribe_id", vip->id}, {"quantity", 1}, {"payment", 1}});
        QCOMPARE(checkout(renewal).data.type, QStringLiteral("balance"));
        const QString reset =
            order(ApiEndpoints::Order::Reset, {{"user_subscribe_id", vip->id}, {"payment", 4}});
        QCOMPARE(checkout(reset).data.type, QStringLiteral("balance"));
        // 300 for the trial, 1990 for the month and 500 for the reset: 2790 in total.
        QCOMPARE(balance(), start - 300 - 1990 - 500);
        for (const API::UserSubscribeItem& plan : plans(token)) {
            if (plan.id != vip->id)
                continue;
            // The month is added to the old expiry and not to the present time, so renewing early
            // loses no days. 30 days are 2592000000 ms, too many for a 32-bit int.
            QCOMPARE(plan.expire_time, vip->expire_time + 30LL * 24 * 3600 * 1000);
            // The reset clears the counted traffic in both directions.
            QCOMPARE(plan.download + plan.upload, 0);
        }

        // More than the balance holds.
        const QString family =
            order(ApiEndpoints::Order::Purchase, {{"subscribe_id", 4}, {"quantity", 1}, {"payment", 1}});
        // The order itself is accepted, and the shortage shows at checkout. The last balance check
        // confirms that no part of the price was taken.
        QCOMPARE(checkout(family).msg, QStringLiteral("Insufficient balance"));

        // An external method: the address is the demo's own payment page, paid after the delay.
        const QString external =
            order(ApiEndpoints::Order::Purchase,
                  {{"subscribe_id", 2}, {"quantity", 12}, {"payment", 2}, {"coupon", "SAVE5"}});
        const auto pending = checkout(external);
        QCOMPARE(pending.data.type, QStringLiteral("url"));
        const QUrl page(pending.data.checkout_url.value_or(QString()));
        // The app's filter for payment addresses must return the address unchanged, or the app
        // would not open the page.
        QCOMPARE(StoreHandler::openablePaymentAddress(page.toString()), page.toString());
        // The page has to come from this panel and not from the shared one, which listens on
        // another port.
        QCOMPARE(page.port(), local.port());
        const Reply html = call("GET", page.path() + "?" + page.query());
        QCOMPARE(html.status, 200);
        QVERIFY(html.body.contains(external.toUtf8()));
        // 12 x 1990 = 23880, of which 85 % are 20298; less 500 this is 19798, shown as 197.98.
        QVERIFY(html.body.contains("197.98")); // 12 months at 85 %, less 5.00
        // Opening the page does not pay: the order stays pending until the delay is over.
        QCOMPARE(status(external), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(external), 2, 10000);
        // The same figure as before: the external payment leaves the balance alone.
        QCOMPARE(balance(), start - 300 - 1990 - 500);
    }

    void unknownPathsGetTheErrorEnvelope_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedMsg");
        QTest::newRow("unknown path") << QByteArray("GET") << "/v1/public/nothing"
                                      << "Not Found";
        QTest::newRow("root") << QByteArray("GET") << "/"
                              << "Not Found";
        // The path exists for POST alone, so a path is matched together with its method.
        QTest::newRow("known path, other method")
            << QByteArray("GET") << pathOf(ApiEndpoints::Auth::Login) << "Not Found";
        // Paths are compared exactly; one extra slash makes another path.
        QTest::newRow("trailing slash") << QByteArray("POST") << pathOf(ApiEndpoints::Auth::Login) + "/"
                                        << "Not Found";
        // The dot segments lead to no file: the answer is that of any other unknown path.
        QTest::newRow("encoded traversal") << QByteArray("GET") << "/v1/%2e%2e/%2e%2e/etc/passwd"
                                           << "Not Found";
        QTest::newRow("odd method") << QByteArray("BREW") << "/tervo.json"
                                    << "Not Found";
        // Here the path is known and the plan is not, which gives the same status with a message
        // of its own.
        QTest::newRow("unknown plan token")
            << QByteArray("GET") << pathOf(ApiEndpoints::Subscribe::Config) + "?token=nope"
            << "Subscription not found";
        // A missing token is treated like an unknown one.
        QTest::newRow("no plan token")
            << QByteArray("GET") << pathOf(ApiEndpoints::Subscribe::Config) << "Subscription not found";
    }

    void unknownPathsGetTheErrorEnvelope() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, expectedMsg);
        const Reply reply = call(method, path);
        // Not finding something is a real HTTP error, while refused sign-ins and sessions answer
        // 200.
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.msg(), expectedMsg);
        // The member has to exist and hold null, so that a client reading the envelope finds its
        // usual shape.
        QVERIFY(reply.json().contains("data"));
        QVERIFY(reply.json().value("data").isNull());
    }

    // Broken requests get an error (or nothing) and the panel keeps serving.
    void malformedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        // Compared as a prefix of the answer, so the reason text after the number is free. Empty
        // means that no answer may come at all.
        QTest::addColumn<QByteArray>("expectedStatusLine");

        const QByteArray login = pathOf(ApiEndpoints::Auth::Login).toLatin1();
        QTest::newRow("garbage line")
            << QByteArray("\x01\x02\xff garbage\r\n\r\n") << QByteArray("HTTP/1.1 400");
        // The request line ends after the path, without the protocol version.
        QTest::newRow("no version") << QByteArray("GET /tervo.json\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("header without colon")
            << QByteArray("GET /tervo.json HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("negative length")
            << QByteArray("POST " + login + " HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
            << QByteArray("HTTP/1.1 400");
        QTest::newRow("length not a number")
            << QByteArray("POST " + login + " HTTP/1.1\r\nContent-Length: ten\r\n\r\n")
            << QByteArray("HTTP/1.1 400");
        // With two different lengths it is unclear where the body ends, so the panel must not
        // choose one, even though the body here fits the first.
        QTest::newRow("conflicting lengths")
            << QByteArray("POST " + login + " HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}")
            << QByteArray("HTTP/1.1 400");
        // The number does not fit 32 bits. It has to be refused from the header alone, as no body
        // follows.
        QTest::newRow("huge length") << QByteArray("POST " + login +
                                                   " HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")
                                     << QByteArray("HTTP/1.1 413");
        // The body is well-formed chunked data, so 501 says that the panel does not support this
        // encoding, not that the request is broken.
        QTest::newRow("chunked body")
            << QByteArray("POST " + login +
                          " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n")
            << QByteArray("HTTP/1.1 501");
        // The header line never ends, so the panel has to give up on size alone instead of waiting
        // for a blank line.
        QTest::newRow("endless header")
            << QByteArray("GET /tervo.json HTTP/1.1\r\nX: " + QByteArray(70000, 'a'))
            << QByteArray("HTTP/1.1 431");
        // 50 bytes are announced and 9 arrive. The request is incomplete, so the panel must
        // neither answer nor act on the part it has.
        QTest::newRow("body cut short")
            << QByteArray("POST " + login + " HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"email\":")
            << QByteArray();
        // The length is right and the bytes are no JSON, so this is a valid HTTP request; a
        // refused sign-in has status 200.
        QTest::newRow("binary body") << QByteArray(
                                            "POST " + login +
                                            " HTTP/1.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\n" +
                                            QByteArray::fromHex("00fffe01"))
                                     << QByteArray("HTTP/1.1 200");
        // 10000 opening and 10000 closing brackets make up the announced 20000 bytes. The depth
        // must not bring the panel down.
        QTest::newRow("deeply nested JSON")
            << QByteArray("POST " + login +
                          " HTTP/1.1\r\nConnection: close\r\nContent-Length: 20000\r\n\r\n" +
                          QByteArray(10000, '[') + QByteArray(10000, ']'))
            << QByteArray("HTTP/1.1 200");
        // The host in the request line is ignored: the panel serves its own file for that path and
        // contacts nobody.
        QTest::newRow("absolute form for another host")
            << QByteArray("GET http://192.0.2.1/tervo.json HTTP/1.1\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200");
        // The dots split into many empty parts and two bytes are no valid UTF-8, so this tries the
        // token reader. The status says only that an envelope came back.
        QTest::newRow("Authorization full of dots")
            << QByteArray("GET " + pathOf(ApiEndpoints::User::Info).toLatin1() +
                          " HTTP/1.1\r\nConnection: close\r\nAuthorization: ....\xff\xfe...\r\n\r\n")
            << QByteArray("HTTP/1.1 200");
    }

    void malformedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expectedStatusLine);
        // The length of the expected text tells sendRaw() when it has enough; 0 makes it wait for
        // silence.
        const QByteArray answer = sendRaw(request, expectedStatusLine.size());
        if (expectedStatusLine.isEmpty())
            QVERIFY(answer.isEmpty());
        else
            QVERIFY2(answer.startsWith(expectedStatusLine), answer.left(80).constData());
        // Still up, still right.
        const Reply reply = call("GET", QString::fromLatin1(DemoPanel::VersionFilePath));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("min_version").toString(), QStringLiteral("1.0.0"));
    }
};

// Starts the cases with a QCoreApplication, whose event loop the network classes need; no display
// is required.
QTEST_GUILESS_MAIN(DemoPanelTest)
#include "tst_demopanel.moc"
