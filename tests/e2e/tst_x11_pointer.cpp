// The real window on a real X server, clicked through it (xdotool) as a desktop delivers the pointer,
// against the demo panel in this process: a click or a double click on the header's menu button, dimmed
// under an open ticket conversation, closes the conversation and leaves the menu closed.
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "seed.h"
#include "ticketHandler.h"

#include <QMouseEvent>
#include <QStyleHints>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

// The presses the window gets, with the X server's time of each, seen before the window's own filters
// (an application's filters run newest first).
class PressTimes : public QObject {
public:
    explicit PressTimes(QWindow* window) : m_window(window) { qApp->installEventFilter(this); }
    QList<quint64> times;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::MouseButtonPress)
            times.append(static_cast<QMouseEvent*>(event)->timestamp());
        return false;
    }

private:
    QWindow* m_window;
};

class X11Pointer : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("x11-pointer-")};

private slots:
    void initTestCase() {
        app.openOnXServer(demo.server());
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(true);
    }

    void cleanupTestCase() { app.shutDown(); }

    void dimmedMenuButtonLeavesTheMenuClosed_data() {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("click") << 1 << 0;
        // The second press while the conversation slides away, and once it has gone.
        QTest::newRow("double click") << 2 << 60;
        QTest::newRow("slow double click") << 2 << 300;
    }

    void dimmedMenuButtonLeavesTheMenuClosed() {
        QFETCH(int, clicks);
        QFETCH(int, gapMs);
        QQuickItem* view = app.item(QStringLiteral("mainContent"));
        QMetaObject::invokeMethod(view, "selectMenuSection", Q_ARG(QVariant, 2));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("ticketPage")), waitMs(10000));
        TicketHandler* tickets = TicketHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(tickets->hasFetchedTickets(-1, 1, 50) && !tickets->isLoading(),
                                 waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("ticketLoadingOverlay"))->property("active").toBool(),
                                 waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(QStringLiteral("Invoice for my yearly plan")), waitMs(10000));

        QObject* drawer = app.window->findChild<QObject*>(QStringLiteral("detailDrawer"));
        QVERIFY(drawer);
        app.clickThroughServer(app.ticketRow(QStringLiteral("Invoice for my yearly plan")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("position").toDouble() == 1.0, waitMs(10000));
        QQuickItem* menuButton = app.item(QStringLiteral("menuButton"));
        QQuickItem* menu = app.item(QStringLiteral("menuOverlay"));
        const QByteArray tag = QTest::currentDataTag();
        app.screenshot(QStringLiteral("conversation-open-") + QString::fromLatin1(tag).replace(u' ', u'-'));

        PressTimes presses(app.window);
        app.clickThroughServer(menuButton, clicks, gapMs);
        QTRY_COMPARE_WITH_TIMEOUT(presses.times.size(), clicks, waitMs(10000));
        // xdotool keeps its gap on its own clock; a busy X server may stamp the presses further apart, and
        // then they are two clicks, not a double click: the case is not what it says.
        const quint64 interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        if (clicks == 2 && presses.times.last() - presses.times.first() > interval) {
            QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
            QMetaObject::invokeMethod(view, "hideMenuPage");
            QTRY_COMPARE_WITH_TIMEOUT(menu->x(), -menu->width(), waitMs(10000));
            QSKIP(qPrintable(QStringLiteral("the X server stamped the two presses %1 ms apart, past the double-click "
                                            "interval of %2 ms")
                                 .arg(presses.times.last() - presses.times.first())
                                 .arg(interval)));
        }
        // Watched for a second: a menu the click opened would be sliding in by then.
        const bool menuOpened = QTest::qWaitFor(
            [&] { return view->property("showingMenu").toBool() || menu->x() > -menu->width(); }, 1000);
        app.screenshot(QStringLiteral("menu-button-clicked-") + QString::fromLatin1(tag).replace(u' ', u'-'));
        QVERIFY2(!menuOpened, "the click opened the menu");
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
        // With the conversation gone, the same button opens the menu.
        QVERIFY(!menuButton->property("down").toBool());
        app.clickThroughServer(menuButton, 1);
        QTRY_VERIFY_WITH_TIMEOUT(view->property("showingMenu").toBool(), waitMs(10000));
        QMetaObject::invokeMethod(view, "hideMenuPage");
        QTRY_COMPARE_WITH_TIMEOUT(menu->x(), -menu->width(), waitMs(10000));
    }
};

QTEST_MAIN(X11Pointer)
#include "tst_x11_pointer.moc"
