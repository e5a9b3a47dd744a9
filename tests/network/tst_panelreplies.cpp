// Bodies that are no answer of the panel (a maintenance page with status 200, nothing, a transfer cut
// short), and successes whose content has the wrong shape, against every handler that reads a list or the
// user information: each takes a failed load, asks once, and keeps the session and what is stored of it.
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

const QString kLogin = pathOf(ApiEndpoints::Auth::Login);
const QString kInfo = pathOf(ApiEndpoints::User::Info);
const QString kTickets = pathOf(ApiEndpoints::Ticket::List);
const QString kDetail = pathOf(ApiEndpoints::Ticket::Detail);
const QString kAnnouncements = pathOf(ApiEndpoints::Announcement::List);
const QString kPaymentMethods = pathOf(ApiEndpoints::Portal::PaymentMethod);
const QString kCatalogue = pathOf(ApiEndpoints::Subscribe::List);
const QString kToken = QStringLiteral("session-1");

// The readers and the endpoint each reads.
enum class Reader { UserInfo, Renewal, Tickets, Detail, Announcements, PaymentMethods, Catalogue };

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
    return {};
}

// What each reader's list or record looks like when its content has the wrong shape.
struct Shapes {
    QByteArray listNotArray; // empty when the reply holds no list
    QByteArray wrongTypes;
};

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Shapes shapesOf(Reader reader) {
    const QJsonObject notArray{{"id", 1}};
    switch (reader) {
    case Reader::UserInfo:
        return {{}, json({{"balance", "12x"}, {"gift_amount", 0}, {"refer_code", "AB12"}})};
    case Reader::Renewal:
        return {{}, json({{"token", 5}})};
    case Reader::Tickets:
        return {json({{"page", 1}, {"size", 50}, {"total", 1}, {"list", notArray}}),
                json({{"page", 1}, {"size", 50}, {"total", 1},
                      {"list", QJsonArray{QJsonObject{{"id", "1"}, {"title", "Help"}, {"status", 1}}}}})};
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

} // namespace

Q_DECLARE_METATYPE(Reader)

class PanelRepliesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<StoreHandler> store;
    MemoryCredentialStore* credentials = nullptr;
    AuthHandler* auth = nullptr;

    // Reads `reader`'s endpoint; returns whether the load failed as a load.
    bool load(Reader reader) {
        switch (reader) {
        case Reader::UserInfo:
        case Reader::Renewal: {
            // For the renewal the token is refused, and the sign-in that renews it gets the body.
            if (reader == Reader::Renewal)
                panel->enqueueReply("GET", kInfo, FakePanelReply::error(401, QStringLiteral("invalid access")));
            QSignalSpy failed(auth, &AuthHandler::tokenValidationFailed);
            auth->refreshUserInfo();
            return failed.wait(waitMs(10000)) && !auth->userInfoLoading() && auth->userInfoFailed() &&
                   !auth->hasUserInfo();
        }
        case Reader::Tickets: {
            TicketHandler* tickets = TicketHandler::getInstance();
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
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        credentials = MemoryCredentialStore::installFresh();
        auth = AuthHandler::getInstance();
        // Made before the first sign-in, as at the app's start: each follows the session.
        TicketHandler::getInstance();
        AnnouncementHandler::getInstance();
    }

    void init() {
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        store = std::make_unique<StoreHandler>();
        // The popup announcements that each sign-in fetches: an empty list, handled before the case.
        int popupsFinished = 0;
        const QMetaObject::Connection counting =
            connect(NetworkHandler::getDirectInstance()->accessManager(), &QNetworkAccessManager::finished, this,
                    [&popupsFinished](QNetworkReply* reply) { popupsFinished += reply->url().path() == kAnnouncements; });
        panel->enqueueReply("GET", kAnnouncements, FakePanelReply::success(QJsonObject{{"announcements", QJsonArray()}}));
        panel->enqueueReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", kToken}}));
        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        QTRY_COMPARE_WITH_TIMEOUT(popupsFinished, 1, waitMs(10000));
        disconnect(counting);
        QVERIFY(panelReaderSettled(AnnouncementHandler::getInstance()));
        settleKeychain();
        QCOMPARE(credentials->entries.value(QStringLiteral("sessionToken")), kToken);
        panel->clearRequests();
    }

    void cleanup() {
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
        const QList<std::pair<const char*, Reader>> readers{
            {"user information", Reader::UserInfo}, {"Login renewal", Reader::Renewal},
            {"tickets list", Reader::Tickets},      {"ticket detail", Reader::Detail},
            {"announcements", Reader::Announcements}, {"payment methods", Reader::PaymentMethods},
            {"store catalogue", Reader::Catalogue}};
        const QByteArray type = "application/json";
        // A transfer that ended half-way through a success.
        const QByteArray whole =
            successEnvelope(json({{"list", QJsonArray{QJsonObject{{"id", 1}, {"title", "Help"}}}}}));
        for (const auto& [name, reader] : readers) {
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
            if (!shapes.listNotArray.isEmpty())
                *row("list not an array") << reader << successEnvelope(shapes.listNotArray) << type;
            *row("wrong types") << reader << successEnvelope(shapes.wrongTypes) << type;
        }
        QTest::newRow("user information: invite code a number")
            << Reader::UserInfo << successEnvelope(json({{"balance", 12500}, {"gift_amount", 0}, {"refer_code", 12}}))
            << type;
        QTest::newRow("tickets list: an element that is no object")
            << Reader::Tickets << successEnvelope(json({{"page", 1}, {"size", 50}, {"total", 1}, {"list", QJsonArray{42}}}))
            << type;
    }

    void failedLoad() {
        QFETCH(Reader, reader);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        const QString path = endpointOf(reader);
        const QByteArray method = reader == Reader::Renewal ? "POST" : "GET";
        panel->setReply(method, path, FakePanelReply::raw(body, 200, contentType));
        QSignalSpy expired(auth, &AuthHandler::sessionExpired);

        QVERIFY(load(reader));

        // The session goes on, with what is stored of it, and nobody signs in again for it.
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(expired.count(), 0);
        settleKeychain();
        QCOMPARE(credentials->entries.value(QStringLiteral("sessionToken")), kToken);
        QCOMPARE(credentials->entries.value(QStringLiteral("password")), QStringLiteral("pw"));
        QCOMPARE(panel->requestCount(method, path), 1);
        QCOMPARE(panel->requestCount("POST", kLogin), reader == Reader::Renewal ? 1 : 0);
        QCOMPARE(panel->requestCount(), reader == Reader::Renewal ? 2 : 1);
    }
};

QTEST_MAIN(PanelRepliesTest)
#include "tst_panelreplies.moc"
