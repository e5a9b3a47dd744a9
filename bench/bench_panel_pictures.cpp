// The window's memory with the panel's pictures: the real window against the demo panel in this process,
// whose popup announcement holds 20 inline pictures (each a different 4000 x 4000 PNG of zeros, 62 KB,
// 64 MB decoded) and whose first ticket holds 700 of them as replies. Prints, in MB of resident memory:
// the peak above the start while the popup is open (20 s), what is held then and after closing it; then
// the ticket's conversation open (16 s, three of its refreshes) and read from the newest reply to the
// first a page at a time.
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "hostilepictures.h"
#include "peakmemory.h"
#include "seed.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString kTicket = QStringLiteral("Cannot reach the Singapore route");

DemoSeed picturesSeed() {
    DemoSeed seed = demoSeed();
    QJsonObject popup = seed.announcements[0].toObject();
    QString content = QStringLiteral("<p>Welcome</p>");
    for (int i = 0; i < 20; ++i)
        content += QStringLiteral("<p><img src=\"%1\"></p>")
                       .arg(HostilePictures::dataUrl(HostilePictures::zeroPng(4000, i)));
    popup[QStringLiteral("content")] = content;
    seed.announcements[0] = popup;
    for (DemoTicket& ticket : seed.accounts[0].tickets) {
        if (ticket.title != kTicket)
            continue;
        ticket.messages.clear();
        for (int i = 0; i < 700; ++i)
            ticket.messages.append({QStringLiteral("Support"), 2,
                                    HostilePictures::dataUrl(HostilePictures::zeroPng(4000, 1000 + i)), 700 - i});
    }
    return seed;
}

qint64 mb(qint64 bytes) {
    return bytes >> 20;
}

// Runs the window for `ms`, as the user looks at it.
void look(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QTest::qWait(100);
}

} // namespace

class PanelPicturesBench : public QObject {
    Q_OBJECT

    DemoPanel demo{picturesSeed()};
    AppWindow app{QStringLiteral("bench-panel-pictures")};

private slots:
    void initTestCase() {
        app.openWith(demo.server());
    }

    void cleanupTestCase() { app.shutDown(); }

    void measure() {
        PeakMemory popup;
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password));
        QObject* dialog = app.window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 60000);
        look(20000);
        const qint64 open = statusBytes("VmRSS");
        app.click(app.item(QStringLiteral("announcementCloseX")));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
        look(3000);
        std::printf("popup: %lld MB at the start, %lld MB above it at the peak, %lld MB held open, %lld MB closed\n",
                    mb(popup.before), mb(popup.stop() - popup.before), mb(open), mb(statusBytes("VmRSS")));

        PeakMemory ticket;
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection", Q_ARG(QVariant, 2));
        QTRY_VERIFY_WITH_TIMEOUT(app.item(QStringLiteral("ticketList")) && app.ticketRow(kTicket), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("ticketLoadingOverlay"))->property("active").toBool(), 10000);
        app.click(app.ticketRow(kTicket));
        auto* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), 20000);
        look(16000);
        const qint64 opened = ticket.highest() - ticket.before;
        QQuickItem* list = app.item(QStringLiteral("followsList"));
        list->forceActiveFocus(Qt::TabFocusReason);
        for (int page = 0; page < 1000 && !list->property("atYBeginning").toBool(); ++page) {
            QTest::keyClick(app.window, Qt::Key_PageUp);
            QTest::qWait(60);
        }
        QVERIFY(list->property("atYBeginning").toBool());
        look(3000);
        std::printf("ticket: %lld MB at the start, %lld MB above it at the peak open, %lld MB after reading it\n",
                    mb(ticket.before), mb(opened), mb(ticket.stop() - ticket.before));
    }
};

QTEST_MAIN(PanelPicturesBench)
#include "bench_panel_pictures.moc"
