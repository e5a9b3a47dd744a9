// The real window against the demo panel in this process, whose ticket list and one ticket's conversation
// are as large as their reply cap allows: the window answers while Support opens and at every reload of
// the open conversation, and the memory stays within a fixed bound.
#include "api.h"
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "hostilepictures.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "seed.h"
#include "ticketHandler.h"
#include "windowcost.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString kListPath = pathOf(ApiEndpoints::Ticket::List);
const QString kDetailPath = pathOf(ApiEndpoints::Ticket::Detail);
constexpr int kBigTicket = 4242;
const QString kBigSubject = QStringLiteral("Big conversation");

// What the window may hold at its peak above its baseline (the signed-in window, before any ticket) while it
// opens a list or conversation at the cap, this test's own bodies left out, and how long its thread may
// work without a turn of its event loop. The panel's body is in the process twice more: as this test's
// panel writes it, and as the app reads it.
constexpr qint64 kMemoryBoundMb = 320;
constexpr qint64 kCpuBoundMs = 300;
constexpr qint64 kMb = 1024 * 1024;

// 280,000 tickets, the big conversation's first.
QByteArray hugeList() {
    constexpr int count = 280000;
    QByteArray list;
    list.reserve(61 * 1024 * 1024);
    // Appended piece by piece: this test's own code is built unoptimised, where a temporary for each piece
    // made the bodies' making take seconds of the run under the sanitizers.
    const QByteArray rest = "\",\"description\":\"" + QByteArray(96, 'd') +
                            "\",\"status\":1,\"created_at\":1700000000,\"updated_at\":1700000100}";
    for (int i = 0; i < count; ++i) {
        const int id = i == 0 ? kBigTicket : 100000 + i;
        list += i ? ",{\"id\":" : "{\"id\":";
        list += QByteArray::number(id);
        list += ",\"user_id\":9,\"title\":\"";
        if (i == 0) {
            list += kBigSubject.toUtf8();
        } else {
            list += "Ticket ";
            list += QByteArray::number(id);
        }
        list += rest;
    }
    return successEnvelope("{\"page\":1,\"size\":50,\"total\":" + QByteArray::number(count) + ",\"list\":[" +
                           list + "]}");
}

QByteArray detail(const QByteArray& follows) {
    return successEnvelope("{\"id\":" + QByteArray::number(kBigTicket) + ",\"user_id\":9,\"title\":\"" +
                           kBigSubject.toUtf8() + "\",\"description\":\"\",\"status\":1," +
                           "\"created_at\":1700000000,\"updated_at\":1700000100,\"follow\":[" + follows +
                           "]}");
}

// A 128 x 128 picture of noise, which PNG cannot shrink: about 87 kB as a data URL.
QByteArray noisePicture(QRandomGenerator& random) {
    QImage image(128, 128, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return "data:image/png;base64," + HostilePictures::encoded(image, "PNG", 0).toBase64();
}

} // namespace

class TicketWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("ticket-window-")};
    QByteArray listBody;
    QByteArray detailBody;
    qint64 baseline = 0;

    void openSupport() {
        QMetaObject::invokeMethod(app.item("mainContent"), "selectMenuSection", Q_ARG(QVariant, 2));
    }

    // Runs `step` until `shown`: the window answers throughout and its memory stays within the bound.
    // The peak is counted from the baseline, not from the step's start.
    template <class Step, class Shown> void expectAnswering(const char* what, Step step, Shown shown) {
        const qint64 start = statusBytes("VmRSS");
        WindowCost cost = measureWindowCost(app.window, step, shown);
        cost.peakAboveStartMb += (start - baseline - listBody.size() - detailBody.size()) / kMb;
        cost.report += QStringLiteral("; %1 MB above the baseline").arg(cost.peakAboveStartMb);
        expectWithinBounds(cost, QLatin1String(what), kCpuBoundMs, kMemoryBoundMb);
    }

private slots:
    void initTestCase() {
        app.openWith(demo.server());
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(true);
        baseline = statusBytes("VmRSS");
        listBody = hugeList();
        QVERIFY(listBody.size() <= ReplyLimit::SupportTickets);
        serveJson(demo.server(), kListPath, listBody);
    }

    void cleanup() {
        auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        if (drawer && drawer->property("visible").toBool()) {
            app.click(app.item("backButton"));
            QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(20000));
        }
    }

    void cleanupTestCase() { app.shutDown(); }

    // The list of 280,000 tickets opens with Support: the first tickets are listed and the page says
    // that not all are.
    void ticketListAtItsCap() {
        TicketHandler* tickets = TicketHandler::getInstance();
        expectAnswering("Support opened", [this] { openSupport(); }, [&] {
            return app.item("ticketPage") && tickets->hasFetchedTickets(-1, 1, 50) && !tickets->isLoading() &&
                   app.ticketRow(kBigSubject);
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(tickets->ticketCount(), PanelLimit::Tickets);
        QQuickItem* list = app.item("ticketList");
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("ticketsCutText"), waitMs(10000));
        app.screenshot(QStringLiteral("list-cut"));
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    }

    // The conversation opens and reloads (every 5 s while open) as the window goes on answering.
    void conversationAtItsCap_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("shown");
        QTest::newRow("1.35 M one-letter messages") << "letters" << PanelLimit::ConversationMessages;
        QTest::newRow("10 messages of 6 MB") << "long texts" << 10;
        QTest::newRow("700 pictures") << "pictures" << PanelLimit::ConversationMessages;
    }

    void conversationAtItsCap() {
        QFETCH(QString, kind);
        QFETCH(int, shown);
        int sent = 0;
        QByteArray follows;
        follows.reserve(63 * 1024 * 1024);
        auto add = [&](const QByteArray& rest) {
            ++sent;
            follows += sent > 1 ? ",{\"id\":" : "{\"id\":";
            follows += QByteArray::number(sent);
            follows += rest;
            follows += '}';
        };
        if (kind == "letters") {
            const QByteArray fromUser = ",\"from\":\"User\",\"type\":1,\"content\":\"a\"";
            const QByteArray fromDesk = ",\"from\":\"Desk\",\"content\":\"b\"";
            for (int i = 0; i < 1350000; ++i)
                add(i % 2 ? fromUser : fromDesk);
        } else if (kind == "long texts") {
            const QByteArray text = QByteArray("A long message. ").repeated(6000000 / 16);
            for (int i = 0; i < 10; ++i)
                add(",\"from\":\"User\",\"type\":1,\"content\":\"" + text + '"');
        } else {
            QRandomGenerator random(11);
            for (int i = 0; i < 700; ++i)
                add(",\"from\":\"User\",\"type\":2,\"content\":\"" + noisePicture(random) + '"');
        }
        detailBody = detail(follows);
        follows.clear();
        follows.squeeze();
        serveJson(demo.server(), kDetailPath, detailBody);
        qInfo("%s: %lld MB", QTest::currentDataTag(), qint64(detailBody.size() >> 20));
        QVERIFY(detailBody.size() <= ReplyLimit::SupportTickets);

        openSupport();
        QTRY_VERIFY_WITH_TIMEOUT(app.shown("ticketPage") && app.ticketRow(kBigSubject), waitMs(20000));
        TicketHandler* tickets = TicketHandler::getInstance();
        QSignalSpy fetched(tickets, &TicketHandler::ticketDetailFetched);
        auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        const auto messages = [this] { return app.conversation(); };
        expectAnswering("opened", [&] { app.click(app.ticketRow(kBigSubject)); }, [&] {
            return fetched.count() > 0 && !tickets->isLoading() && drawer->property("opened").toBool();
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(messages().size(), shown);

        // Newest kept: the last one sent is the last one shown.
        const QVariantList conversation = messages();
        QCOMPARE(conversation.last().toMap().value("id").toInt(), sent);
        QCOMPARE(conversation.first().toMap().value("id").toInt(), sent - shown + 1);
        QCOMPARE(app.shown("conversationCutText"), shown < sent);
        if (kind == "long texts") {
            const QString text = conversation.last().toMap().value("content").toString();
            QCOMPARE(text.size(), PanelLimit::MessageText);
            QCOMPARE(text.back(), PanelLimit::CutMark);
        }
        if (kind == "pictures") {
            // The newest picture shows, decoded from the bytes the window holds.
            QQuickItem* list = app.item("followsList");
            QQuickItem* last = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((last = AppWindow::listItem(list, shown - 1)), waitMs(10000));
            QTRY_COMPARE_WITH_TIMEOUT(app.child(last, "messageImage")->property("status").toInt(), 1,
                                      waitMs(10000));
        }
        app.screenshot(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

        // Reloads as the drawer's timer makes them, one after another: the window answers through each, and
        // nothing of them piles up.
        QObject* refresh = app.window->findChild<QObject*>(QStringLiteral("refreshTimer"));
        const int before = int(fetched.count());
        expectAnswering("reloaded three times", [&] {
            for (int i = 0; i < 3; ++i)
                QMetaObject::invokeMethod(refresh, "triggered");
        }, [&] { return fetched.count() >= before + 3 && !tickets->isLoading(); });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(messages().size(), shown);
    }
};

QTEST_MAIN(TicketWindow)
#include "tst_ticket_window.moc"
