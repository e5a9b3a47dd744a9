// Every way the app is told to end must end the event loop even while the window refuses to close (a
// close handler that hides to the tray or asks the user does exactly that). A QGuiApplication routes
// quit() through every window's close handler, so the exits must not go that way.
#include "trayHandler.h"
#include "versionChecker.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

namespace {

class RefusingWindow : public QWindow {
public:
    int closeAttempts = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closeAttempts;
        event->ignore();
    }
};

} // namespace

class TestExitPaths : public QObject {
    Q_OBJECT

private slots:
    void endsLoopDespiteRefusedClose_data() {
        QTest::addColumn<std::function<void()>>("exitPath");
        QTest::newRow("tray exit") << std::function<void()>([] {
            static TrayHandler tray(QIcon(), false, nullptr);
            tray.exitApplication();
        });
        QTest::newRow("version gate exit")
            << std::function<void()>([] { VersionChecker::getInstance()->exitApplication(); });
    }

    void endsLoopDespiteRefusedClose() {
        QFETCH(std::function<void()>, exitPath);
        RefusingWindow window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The control: a plain quit is refused by the window.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QTimer::singleShot(300, QCoreApplication::instance(), [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 99);
        QVERIFY(window.closeAttempts > 0);

        QTimer::singleShot(0, QCoreApplication::instance(), exitPath);
        QTimer guard;
        guard.callOnTimeout([] { QCoreApplication::exit(98); });
        guard.start(3000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("tervo");
    QCoreApplication::setApplicationName("tervo");
    TestExitPaths test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_exitpaths.moc"
