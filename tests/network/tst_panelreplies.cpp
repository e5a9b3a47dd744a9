// Bodies that are no answer of the panel (a maintenance page with status 200, nothing, a transfer cut
// short), and successes whose content has the wrong shape, against every handler that reads a list or the
// user information: each takes a failed load, asks once, and keeps the session and what is stored of it.
// A value of another kind in a field that nothing shows fails nothing: the page shows what came.
#include "announcementHandler.h"
#include "api.h"
#include "authHandler.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "networkHandler.h"
#include "panelreplies.h"
#include "panelseam.h"
#include "readersettled.h"
#include "sanitizer.h"
#include "storeHandler.h"
#include "ticketHandler.h"
#include "utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// These paths both script the fake panel's replies and select what its request counts cover, so a
// reply and the check on it cannot drift apart.
const QString kLogin = pathOf(ApiEndpoints::Auth::Login);
const QString kInfo = pathOf(ApiEndpoints::User::Info);
const QString kTickets = pathOf(ApiEndpoints::Ticket::List);
const QString kDetail = pathOf(ApiEndpoints::Ticket::Detail);
const QString kAnnouncements = pathOf(ApiEndpoints::Announcement::List);
const QString kPaymentMethods = pathOf(ApiEndpoints::Portal::PaymentMethod);
const QString kCatalogue = pathOf(ApiEndpoints::Subscribe::List);
// The token the scripted sign-in in init() hands out. After a failed load the stored entry is
// compared with it, which shows that no bad reply overwrote or removed it.
const QString kToken = QStringLiteral("session-1");

// The readers and the endpoint each reads.
enum class Reader { UserInfo, Renewal, Tickets, Detail, Announcements, PaymentMethods, Catalogue };

// Renewal maps to the sign-in path and not to the user information path: the body under test is
// the answer to the POST that renews the token. A new reader needs a case here and in the other
// switches over Reader.
QString endpointOf(Reader reader) {
    switch (reader) {
    case Reader::UserInfo:
        return kInfo;
    case Reader::Renewal:
        return kLogin;
    case Reader::Tickets:
        return kTickets;
    case Reader::Detail:
        return kDetail;
    case Reader::Announcements:
        return kAnnouncements;
    case Reader::PaymentMethods:
        return kPaymentMethods;
    case Reader::Catalogue:
        return kCatalogue;
    }
    // Reached only for a value that is none of the enumerators.
    return {};
}

// What each reader's list or record looks like when its content has the wrong shape.
struct Shapes {
    QByteArray listNotArray; // empty when the reply holds no list
    // Like the field above, this is only the content of a reply; failedLoad_data() puts the
    // success envelope around it.
    QByteArray wrongTypes;
};

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Each shape keeps the rest of the content plausible, so the load has to fail on the one value
// that is off and not on a reply that is broken throughout.
Shapes shapesOf(Reader reader) {
    // An object that would pass as an element stands where the array belongs, so a reader that
    // takes it for an empty list, or for a list of one, is caught.
    const QJsonObject notArray{{"id", 1}};
    switch (reader) {
    case Reader::UserInfo:
        // The balance is a text that starts with digits: a lenient conversion could read 12 or
        // fall back to 0, and either would show a wrong amount. The gift amount and the code are
        // of the right kind.
        return {{}, json({{"balance", "12x"}, {"gift_amount", 0}, {"refer_code", "AB12"}})};
    case Reader::Renewal:
        return {{}, json({{"token", 5}})};
    case Reader::Tickets:
        return {json({{"page", 1}, {"size", 50}, {"total", 1}, {"list", notArray}}),
                json({{"page", 1}, {"size", 50}, {"total", 1},
                      {"list", QJsonArray{QJsonObject{{"id", "1"}, {"title", "Help"}, {"status", 1}}}}})};
    // The first shape has a good ticket with a bad list of replies; the second has no "follow" at
    // all and a number as title.
    case Reader::Detail:
        return {json({{"id", 17}, {"title", "Help"}, {"status", 1}, {"follow", notArray}}),
                json({{"id", 17}, {"title", 5}, {"status", 1}})};
    case Reader::Announcements:
        return {json({{"total", 1}, {"announcements", notArray}}),
                json({{"total", 1}, {"announcements", QJsonArray{QJsonObject{{"id", 1}, {"title", 5}, {"show", true}}}}})};
    case Reader::PaymentMethods:
        return {json({{"list", notArray}}),
                json({{"list", QJsonArray{QJsonObject{{"id", "4"}, {"name", "Alipay"}, {"platform", "alipay"}}}}})};
    case Reader::Catalogue:
        return {json({{"list", "none"}}),
                json({{"list", QJsonArray{QJsonObject{{"id", 1}, {"name", "Basic"}, {"unit_price", "12x"}}}}})};
    }
    return {};
}

// A well-formed record of each reader's list or page, as the page would show it.
QJsonObject recordOf(Reader reader) {
    switch (reader) {
    case Reader::UserInfo:
        // Amounts are in hundredths: the accepted cases expect 1250 to come out as 12.5 and 300 as
        // 3.0.
        return {{"id", 7}, {"balance", 1250}, {"gift_amount", 300}, {"refer_code", "AB12"}, {"telegram", 0},
                {"user_devices", QJsonArray()}, {"rules", QJsonArray()}};
    case Reader::Tickets:
        return {{"id", 5}, {"user_id", 7}, {"title", "Help"}, {"description", "Please"}, {"status", 1},
                {"created_at", 1700000000}, {"updated_at", 1700000100}};
    case Reader::Detail:
        // The id is the one load() and the accepted case ask for. The single reply must come out
        // with "is_admin" true.
        return {{"id", 17}, {"user_id", 7}, {"title", "Help"}, {"description", "Please"}, {"status", 1},
                {"follow", QJsonArray{QJsonObject{{"id", 1}, {"ticket_id", 17}, {"from", "Admin"},
                                                  {"type", 1}, {"content", "Hello"},
                                                  {"created_at", 1700000200}}}}};
    case Reader::Announcements:
        return {{"id", 3}, {"title", "Maintenance"}, {"content", "<p>Tonight</p>"}, {"show", true},
                {"pinned", false}, {"popup", false}, {"created_at", 1700000000}};
    case Reader::PaymentMethods:
        return {{"id", 4}, {"name", "Alipay"}, {"platform", "alipay"}, {"icon", ""}, {"fee_mode", 0}};
    case Reader::Catalogue:
        // The price 1200 must come out as 12.0 and the replacement 500 as 5.0. The traffic,
        // 107374182400, does not fit in 32 bits, so a reader that narrows it fails the comparison.
        return {{"id", 1}, {"name", "Basic"}, {"unit_price", 1200}, {"unit_time", "Month"},
                {"traffic", 107374182400LL}, {"device_limit", 3}, {"reset_cycle", 1}, {"replacement", 500},
                {"discount", QJsonArray{QJsonObject{{"quantity", 3}, {"discount", 90}}}},
                {"nodes", QJsonArray{1}}, {"node_tags", QJsonArray{"hk"}}, {"show", true}, {"sell", true},
                {"renewal_reset", false}};
    // A renewal reads a token and no record, so it has no row in fieldOfAnotherKind_data(). The
    // case is named so that the switch covers every enumerator.
    case Reader::Renewal:
        break;
    }
    return {};
}

// The success reply of `reader` around its record, with the values of `changes` in place of its own.
QByteArray replyWith(Reader reader, const QJsonObject& changes) {
    // The changes go into a copy of the record, before any list is put around it. An existing key
    // gets the new value and a key the record lacks is added: {"status": "1"} turns the ticket's
    // status 1 into a text and leaves its other fields alone.
    QJsonObject record = recordOf(reader);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        record.insert(it.key(), it.value());
    // User information and a ticket's detail are the content themselves. The other readers get
    // their record as the only element of a list, which is under "announcements" for the
    // announcements and under "list" for the rest.
    switch (reader) {
    case Reader::UserInfo:
    case Reader::Detail:
        return successEnvelope(json(record));
    case Reader::Tickets:
        return successEnvelope(json({{"page", 1}, {"size", 50}, {"total", 1}, {"list", QJsonArray{record}}}));
    case Reader::Announcements:
        return successEnvelope(json({{"total", 1}, {"announcements", QJsonArray{record}}}));
    case Reader::PaymentMethods:
    case Reader::Catalogue:
        return successEnvelope(json({{"list", QJsonArray{record}}}));
    case Reader::Renewal:
        break;
    }
    return {};
}

} // namespace

// Lets the enum travel through QVariant as a test data column. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace, and ahead of the
// columns and fetches that use the type.
Q_DECLARE_METATYPE(Reader)

class PanelRepliesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePanel> panel;
    // Built on *panel, so it has to go before the panel does. cleanup() keeps to that, and the
    // order of these members gives the same at destruction.
    std::unique_ptr<PanelSeam> seam;
    // Made anew for each case, unlike the handlers from getInstance(), so no catalogue or payment
    // methods loaded by one case are there in the next.
    std::unique_ptr<StoreHandler> store;
    MemoryCredentialStore* credentials = nullptr;
    // One instance serves all cases, so its session is opened in init() and closed in cleanup()
    // around each data row.
    AuthHandler* auth = nullptr;

    // Reads `reader`'s endpoint; returns whether the load failed as a load.
    bool load(Reader reader) {
        // A failed load means three things at once: the fetch reports failure, the failed flag is
        // set, and nothing counts as loaded. The && order matters, since the fetch has to run
        // before the flags are read.
        switch (reader) {
        case Reader::UserInfo:
        case Reader::Renewal: {
            // For the renewal the token is refused, and the sign-in that renews it gets the body.
            if (reader == Reader::Renewal)
                panel->enqueueReply("GET", kInfo, FakePanelReply::error(401, QStringLiteral("invalid access")));
            // The user information loads asynchronously, so its outcome comes as a signal. The spy
            // is connected before the request starts.
            QSignalSpy failed(auth, &AuthHandler::tokenValidationFailed);
            auth->refreshUserInfo();
            // wait() notices only a signal that arrives while it runs, so the failure has to come
            // through the event loop after refreshUserInfo() has returned. On a timeout it gives
            // false and the load does not count as failed.
            return failed.wait(waitMs(10000)) && !auth->userInfoLoading() && auth->userInfoFailed() &&
                   !auth->hasUserInfo();
        }
        case Reader::Tickets: {
            TicketHandler* tickets = TicketHandler::getInstance();
            // This fetch returns its outcome directly, so no signal is awaited. The 1 and 50 match
            // the page and size in the scripted replies.
            return !tickets->fetchTickets(1, 50, -1) && tickets->ticketsFailed() && tickets->ticketCount() == 0;
        }
        case Reader::Detail: {
            TicketHandler* tickets = TicketHandler::getInstance();
            return !tickets->fetchTicketDetail(17) && tickets->detailFailed() && tickets->getDetailTicket().isEmpty();
        }
        case Reader::Announcements: {
            AnnouncementHandler* announcements = AnnouncementHandler::getInstance();
            return !announcements->fetchPageAnnouncements() && announcements->pageAnnouncementsFailed() &&
                   !announcements->hasFetchedPageAnnouncements();
        }
        case Reader::PaymentMethods:
            return !store->fetchPaymentMethods() && store->paymentMethodsFailed() && !store->hasPaymentMethods();
        case Reader::Catalogue:
            return !store->fetchSubscriptions() && store->subscriptionsFailed() && !store->hasStoreSubscriptions();
        }
        return false;
    }

private slots:
    void initTestCase() {
        // The names are set before any handler exists, because QSettings and QStandardPaths derive
        // their default locations from them.
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        // The memory store is installed before the first getInstance(), so it is already in place
        // when the handlers are made.
        credentials = MemoryCredentialStore::installFresh();
        auth = AuthHandler::getInstance();
        // Made before the first sign-in, as at the app's start: each follows the session.
        TicketHandler::getInstance();
        AnnouncementHandler::getInstance();
    }

    // Runs before every data row and leaves a signed-in session, a settled credential store and an
    // empty request log. The checks that follow count on all three.
    void init() {
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        store = std::make_unique<StoreHandler>();
        // The popup announcements that each sign-in fetches: an empty list, handled before the case.
        int popupsFinished = 0;
        // Counts finished replies by path: the comparison adds 1 for the announcements and 0 for
        // others, such as the sign-in itself.
        const QMetaObject::Connection counting =
            connect(NetworkHandler::getDirectInstance()->accessManager(), &QNetworkAccessManager::finished, this,
                    [&popupsFinished](QNetworkReply* reply) { popupsFinished += reply->url().path() == kAnnouncements; });
        // Both replies are queued before login(), since the announcements are requested as a
        // consequence of signing in and the answer has to be ready by then.
        panel->enqueueReply("GET", kAnnouncements, FakePanelReply::success(QJsonObject{{"announcements", QJsonArray()}}));
        panel->enqueueReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", kToken}}));
        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        QTRY_COMPARE_WITH_TIMEOUT(popupsFinished, 1, waitMs(10000));
        // The lambda holds a reference to a local variable of init(), so the connection must not
        // live on into the case, where announcements are fetched again.
        disconnect(counting);
        // A finished reply is not yet a handled one: its body may still be with the panel reader.
        // Without this wait the popup list could be handled in the middle of the case.
        QVERIFY(panelReaderSettled(AnnouncementHandler::getInstance()));
        settleKeychain();
        // Confirms the starting point. Were the token not stored here, the later check that it was
        // kept would prove nothing.
        QCOMPARE(credentials->entries.value(QStringLiteral("sessionToken")), kToken);
        // The sign-in and the popup fetch made two requests. Left in the log, they would turn an
        // expected total of 1 into 3.
        panel->clearRequests();
    }

    void cleanup() {
        // Sign-out comes first, while the panel and the seam still exist, and its changes to the
        // credential store settle before the next init() signs in. The rest goes in the reverse
        // order of its making.
        auth->logout();
        settleKeychain();
        store.reset();
        seam.reset();
        panel.reset();
    }

    void failedLoad_data() {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        // The text becomes the first half of the row name, as in "tickets list: empty".
        const QList<std::pair<const char*, Reader>> readers{
            {"user information", Reader::UserInfo}, {"Login renewal", Reader::Renewal},
            {"tickets list", Reader::Tickets},      {"ticket detail", Reader::Detail},
            {"announcements", Reader::Announcements}, {"payment methods", Reader::PaymentMethods},
            {"store catalogue", Reader::Catalogue}};
        const QByteArray type = "application/json";
        // A transfer that ended half-way through a success.
        const QByteArray whole =
            successEnvelope(json({{"list", QJsonArray{QJsonObject{{"id", 1}, {"title", "Help"}}}}}));
        // Every reader gets the five bodies that are no answer and its wrong types, and the five
        // readers with a list also get the one that is not an array: 7 * 6 + 5 = 47 rows, plus the
        // two single ones below.
        for (const auto& [name, reader] : readers) {
            // The name is copied in the capture because a structured binding cannot be captured
            // directly before C++20. The lambda returns a pointer, as plain return type deduction
            // would drop the reference from newRow() and try to copy the row. The row keeps its
            // own copy of the name, so the temporary string may go.
            const auto row = [name = name](const char* body) {
                return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), QLatin1String(body))));
            };
            const Shapes shapes = shapesOf(reader);
            *row("HTML with 200") << reader
                                  << QByteArray("<!DOCTYPE html><html><body><h1>Down for maintenance</h1></body></html>")
                                  << QByteArray("text/html; charset=utf-8");
            *row("empty") << reader << QByteArray() << type;
            *row("cut short") << reader << whole.first(whole.size() / 2) << type;
            *row("data a string") << reader << json({{"msg", "success"}, {"data", "x"}}) << type;
            *row("no data") << reader << json({{"msg", "success"}}) << type;
            // Empty for the user information and the renewal, which hold no list; they go without
            // this row.
            if (!shapes.listNotArray.isEmpty())
                *row("list not an array") << reader << successEnvelope(shapes.listNotArray) << type;
            *row("wrong types") << reader << successEnvelope(shapes.wrongTypes) << type;
        }
        // Only the invite code is of another kind here; the amounts are good. It is shown to the
        // user, so the whole load has to fail.
        QTest::newRow("user information: invite code a number")
            << Reader::UserInfo << successEnvelope(json({{"balance", 12500}, {"gift_amount", 0}, {"refer_code", 12}}))
            << type;
        // The list is a real array, so a check of the container alone would pass it; the element
        // 42 has to be looked at too.
        QTest::newRow("tickets list: an element that is no object")
            << Reader::Tickets << successEnvelope(json({{"page", 1}, {"size", 50}, {"total", 1}, {"list", QJsonArray{42}}}))
            << type;
    }

    void failedLoad() {
        QFETCH(Reader, reader);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        const QString path = endpointOf(reader);
        // The renewal is tested through the sign-in, the one POST among the readers; the others
        // are read with GET.
        const QByteArray method = reader == Reader::Renewal ? "POST" : "GET";
        // The status stays 200 for every row, so the failure has to be found in the body and not
        // in the HTTP status.
        panel->setReply(method, path, FakePanelReply::raw(body, 200, contentType));
        // Connected before the load, so a session that expires during it is counted.
        QSignalSpy expired(auth, &AuthHandler::sessionExpired);

        QVERIFY(load(reader));

        // The session goes on, with what is stored of it, and nobody signs in again for it.
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(expired.count(), 0);
        // Changes to the stored credentials may still be under way; once they settle, a removal or
        // an overwrite would show in the entries.
        settleKeychain();
        // For the renewal this is the very token the panel has just refused: a sign-in reply
        // without a usable token must not replace it.
        QCOMPARE(credentials->entries.value(QStringLiteral("sessionToken")), kToken);
        QCOMPARE(credentials->entries.value(QStringLiteral("password")), QStringLiteral("pw"));
        // Exactly one request means that a bad body is not answered with a second try.
        QCOMPARE(panel->requestCount(method, path), 1);
        QCOMPARE(panel->requestCount("POST", kLogin), reader == Reader::Renewal ? 1 : 0);
        // The total covers all paths. A renewal makes two requests, the refused GET and the
        // sign-in; any other reader makes one, so a side request to another endpoint would also be
        // noticed.
        QCOMPARE(panel->requestCount(), reader == Reader::Renewal ? 2 : 1);
    }

    // A field of another kind than its own fails the reply only when the window shows it or acts on it;
    // any other reads as its default, and the page shows what came.
    void fieldOfAnotherKind_data() {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QJsonObject>("changes");
        // True when the load must fail for the changed field, false when the page must still show
        // the rest of the record.
        QTest::addColumn<bool>("shown");
        const auto row = [](const char* name, Reader reader, const QJsonObject& changes, bool shown) {
            QTest::newRow(name) << reader << changes << shown;
        };
        row("user information: telegram a text", Reader::UserInfo, {{"telegram", "42"}}, false);
        row("user information: a device's id a text", Reader::UserInfo,
            {{"user_devices", QJsonArray{QJsonObject{{"id", "9"}, {"online", 1}}}}}, false);
        row("user information: gift amount a text", Reader::UserInfo, {{"gift_amount", "300"}}, true);
        row("tickets list: user id a text", Reader::Tickets, {{"user_id", "7"}}, false);
        // The same change appears again for the ticket detail with the opposite outcome: the list
        // accepts a number as description, the detail must fail on it.
        row("tickets list: its text a number (the detail shows it)", Reader::Tickets, {{"description", 5}},
            false);
        row("tickets list: status a text", Reader::Tickets, {{"status", "1"}}, true);
        row("ticket detail: updated at a word", Reader::Detail, {{"updated_at", "yesterday"}}, false);
        row("ticket detail: a reply's time a word", Reader::Detail,
            {{"follow", QJsonArray{QJsonObject{{"id", 1}, {"from", "Admin"}, {"type", 1},
                                               {"content", "Hello"}, {"created_at", "yesterday"}}}}},
            false);
        row("ticket detail: its text a number", Reader::Detail, {{"description", 5}}, true);
        row("announcements: created at a word", Reader::Announcements, {{"created_at", "x"}}, false);
        row("announcements: pinned a number", Reader::Announcements, {{"pinned", 1}}, true);
        row("store catalogue: nodes texts", Reader::Catalogue, {{"nodes", QJsonArray{"2"}}}, false);
        row("store catalogue: node tags a number", Reader::Catalogue, {{"node_tags", 5}}, false);
        // Two fields change in one row, so both have to be tolerated together.
        row("store catalogue: show and renewal reset numbers", Reader::Catalogue,
            {{"show", 1}, {"renewal_reset", 1}}, false);
        row("store catalogue: traffic a word", Reader::Catalogue, {{"traffic", "lots"}}, true);
        row("payment methods: fee mode a text", Reader::PaymentMethods, {{"fee_mode", "1"}}, false);
        row("payment methods: platform a number", Reader::PaymentMethods, {{"platform", 5}}, true);
    }

    void fieldOfAnotherKind() {
        QFETCH(Reader, reader);
        QFETCH(QJsonObject, changes);
        QFETCH(bool, shown);
        panel->setReply("GET", endpointOf(reader),
                        FakePanelReply::raw(replyWith(reader, changes), 200, "application/json"));

        // load() already checks the failure in full, so these rows end here and the comparisons
        // below are only for accepted replies.
        if (shown) {
            QVERIFY(load(reader));
            return;
        }
        // The accepted replies are fetched directly, since load() returns true only for a failure.
        // Each case checks the outcome and then values that were not changed, to show that one odd
        // field does not spoil its neighbours.
        switch (reader) {
        case Reader::UserInfo:
            auth->refreshUserInfo();
            // Waits for either outcome, so a failed load is reported by the next checks at once
            // and not after the full timeout. Asking for an outcome besides the end of loading
            // keeps the wait from passing before the load has begun.
            QTRY_VERIFY_WITH_TIMEOUT(
                !auth->userInfoLoading() && (auth->hasUserInfo() || auth->userInfoFailed()), waitMs(10000));
            QVERIFY(auth->hasUserInfo());
            QVERIFY(!auth->userInfoFailed());
            QCOMPARE(auth->userBalance(), 12.5);
            QCOMPARE(auth->userGiftAmount(), 3.0);
            QCOMPARE(auth->userReferCode(), QStringLiteral("AB12"));
            break;
        case Reader::Tickets: {
            TicketHandler* tickets = TicketHandler::getInstance();
            QVERIFY(tickets->fetchTickets(1, 50, -1));
            QVERIFY(!tickets->ticketsFailed());
            QCOMPARE(tickets->ticketCount(), 1);
            const QVariantMap shownTicket = tickets->getTicket(0);
            QCOMPARE(shownTicket.value("id").toInt(), 5);
            // The panel's "title" comes out as "subject".
            QCOMPARE(shownTicket.value("subject").toString(), QStringLiteral("Help"));
            QCOMPARE(shownTicket.value("status").toInt(), 1);
            break;
        }
        case Reader::Detail: {
            TicketHandler* tickets = TicketHandler::getInstance();
            QVERIFY(tickets->fetchTicketDetail(17));
            QVERIFY(!tickets->detailFailed());
            const QVariantMap detail = tickets->getDetailTicket();
            QCOMPARE(detail.value("id").toInt(), 17);
            QCOMPARE(detail.value("subject").toString(), QStringLiteral("Help"));
            // In the detail the panel's "description" comes out as "content", the same key that
            // holds the text of each reply in the follows.
            QCOMPARE(detail.value("content").toString(), QStringLiteral("Please"));
            QCOMPARE(detail.value("status").toInt(), 1);
            const QVariantList follows = tickets->getFollows();
            QCOMPARE(follows.size(), 1);
            QCOMPARE(follows.first().toMap().value("content").toString(), QStringLiteral("Hello"));
            QCOMPARE(follows.first().toMap().value("is_admin").toBool(), true);
            break;
        }
        case Reader::Announcements: {
            AnnouncementHandler* announcements = AnnouncementHandler::getInstance();
            QVERIFY(announcements->fetchPageAnnouncements());
            QVERIFY(!announcements->pageAnnouncementsFailed());
            QCOMPARE(announcements->pageAnnouncementCount(), 1);
            const QVariantMap notice = announcements->getPageAnnouncement(0);
            QCOMPARE(notice.value("id").toInt(), 3);
            QCOMPARE(notice.value("title").toString(), QStringLiteral("Maintenance"));
            // Only the word is looked for, so the markup around it may come out in another form.
            QVERIFY(notice.value("content").toString().contains(QLatin1String("Tonight")));
            break;
        }
        case Reader::PaymentMethods: {
            QVERIFY(store->fetchPaymentMethods());
            QVERIFY(!store->paymentMethodsFailed());
            QCOMPARE(store->paymentMethodCount(), 1);
            const QVariantMap method = store->getPaymentMethod(0);
            QCOMPARE(method.value("id").toInt(), 4);
            QCOMPARE(method.value("platform").toString(), QStringLiteral("alipay"));
            break;
        }
        case Reader::Catalogue: {
            QVERIFY(store->fetchSubscriptions());
            QVERIFY(!store->subscriptionsFailed());
            QCOMPARE(store->subscriptionCount(), 1);
            const QVariantMap plan = store->getSubscription(0);
            QCOMPARE(plan.value("id").toInt(), 1);
            QCOMPARE(plan.value("unit_price").toDouble(), 12.0);
            QCOMPARE(plan.value("unit_time").toString(), QStringLiteral("Month"));
            // Unlike the prices, the traffic is passed on unscaled, and it is read as 64 bits to
            // keep its full value.
            QCOMPARE(plan.value("traffic").toLongLong(), 107374182400LL);
            QCOMPARE(plan.value("replacement").toDouble(), 5.0);
            QCOMPARE(plan.value("discount").toList().size(), 1);
            break;
        }
        case Reader::Renewal:
            // No row leads here; one added by mistake fails with this message and does not pass
            // without a check.
            QFAIL("no record of its own");
        }
        // An accepted reply is asked for once as well: the odd field must not set off a second
        // fetch.
        QCOMPARE(panel->requestCount("GET", endpointOf(reader)), 1);
    }
};

// Creates the application object and runs the slots, with init() and cleanup() around each data
// row. The class with Q_OBJECT is defined in a .cpp, so its meta-object code has to be included
// after it.
QTEST_MAIN(PanelRepliesTest)
#include "tst_panelreplies.moc"
