/*
 * Exercises a tray handler through its public face: the close behavior it reads and stores, its
 * context menu, its signals and the way it ends the event loop. Each test builds its own handler,
 * acts on a property, menu item or icon signal, then compares the handler's state, signal counts
 * and the settings. The stored key Tray/closeBehavior is the state the tests share, so it is
 * cleared before each one, and a test that needs a value stores it before building the handler.
 * Menus are compared as flattened text lines.
 */
#include "trayHandler.h"
#include "utils.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class TestTrayHandler : public QObject {
    Q_OBJECT

    static void storeBehavior(const QVariant& value) {
        // An invalid QVariant removes the key, while an empty text is stored as a value, so "never
        // set" and "set to nothing" stay separate cases.
        SettingsFile& settings = AppSettings::create();
        if (value.isValid())
            settings.setValue("Tray/closeBehavior", value);
        else
            settings.remove("Tray/closeBehavior");
    }

    static QString storedBehavior() { return AppSettings::create().value("Tray/closeBehavior").toString(); }

    // The menu's items top to bottom, submenu items after their submenu; checked items marked with "*".
    static QStringList menuLines(const QMenu* menu) {
        QStringList lines;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                lines << "---";
            } else if (action->menu()) {
                lines << action->menu()->title() + " >";
                // Only submenu items get the indent and the star, which keeps the submenu's "
                // Exit app" apart from the top-level "Exit app".
                for (QAction* sub : action->menu()->actions())
                    lines << "  " + sub->text() + (sub->isChecked() ? " *" : "");
            } else {
                lines << action->text();
            }
        }
        return lines;
    }

    // Searches nested objects too, so submenu items are found, and matches the text shown now.
    // "Exit app" occurs twice in the menu, so look up only texts that are unique there; no match
    // gives null.
    static QAction* item(const QMenu* menu, const QString& text) {
        for (QAction* action : menu->findChildren<QAction*>())
            if (action->text() == text)
                return action;
        return nullptr;
    }

private Q_SLOTS:
    // Qt Test runs this before every data row as well as every plain test, so no row sees what an
    // earlier one stored.
    void init() { storeBehavior({}); }

    void readsStoredBehavior_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QVariant() << "ask";
        QTest::newRow("tray") << QVariant("tray") << "tray";
        // Blanks are trimmed and case is ignored: "  EXIT " reads as "exit".
        QTest::newRow("case and blanks") << QVariant("  EXIT ") << "exit";
        QTest::newRow("unknown") << QVariant("later") << "ask";
        QTest::newRow("empty") << QVariant("") << "ask";
    }
    void readsStoredBehavior() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        storeBehavior(stored);
        TrayHandler tray(QIcon(), true, nullptr);
        QCOMPARE(tray.closeBehavior(), expected);
        const QString checked = expected == "ask"    ? "Ask every time"
                                : expected == "tray" ? "Minimize to tray"
                                                     : "Exit app";
        QVERIFY(menuLines(tray.contextMenu()).contains("  " + checked + " *"));
    }

    void menuLayoutAndTranslations() {
        TrayHandler tray(QIcon(), true, nullptr);
        QCOMPARE(menuLines(tray.contextMenu()),
                 QStringList({"Open app", "Close behavior >", "  Ask every time *", "  Minimize to tray",
                              "  Exit app", "---", "Exit app"}));

        // Covers four cases: "Open %1" gets the product name filled in, a blank text and a list
        // instead of a text leave the default label, and the item without an entry keeps its own.
        tray.setMenuTranslations({{"open_app", "Open %1"},
                                  {"close_behavior", "   "},
                                  {"ask_every_time", "每次询问"},
                                  {"exit_application", QVariantList{1, 2}}});
        QCOMPARE(menuLines(tray.contextMenu()),
                 QStringList({"Open Tervo VPN", "Close behavior >", "  每次询问 *", "  Minimize to tray",
                              "  Exit app", "---", "Exit app"}));
    }

    void setCloseBehavior_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("emitted");
        QTest::newRow("tray in capitals") << "TRAY"
                                          << "tray" << 1;
        QTest::newRow("unknown word stays ask") << "sometimes"
                                                << "ask" << 0;
        QTest::newRow("same value") << "ask"
                                    << "ask" << 0;
    }
    void setCloseBehavior() {
        QFETCH(QString, written);
        QFETCH(QString, expected);
        QFETCH(int, emitted);
        TrayHandler tray(QIcon(), true, nullptr);
        QSignalSpy changed(&tray, &TrayHandler::closeBehaviorChanged);
        // Written by name through the meta-object system, so the declared property is covered
        // along with its setter.
        tray.setProperty("closeBehavior", written);
        QCOMPARE(tray.closeBehavior(), expected);
        QCOMPARE(changed.count(), emitted);
        // Only a change is written back; a refused word leaves the file untouched.
        QCOMPARE(storedBehavior(), emitted ? expected : QString());
    }

    void menuChoiceActsLikeTheProperty() {
        TrayHandler tray(QIcon(), true, nullptr);
        QSignalSpy changed(&tray, &TrayHandler::closeBehaviorChanged);
        item(tray.contextMenu(), "Minimize to tray")->trigger();
        QCOMPARE(tray.closeBehavior(), QString("tray"));
        QCOMPARE(storedBehavior(), QString("tray"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(menuLines(tray.contextMenu()).contains("  Minimize to tray *"));
    }

    void activationShowsTheWindow_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("shows");
        QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << 1;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 1;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << 0;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0;
    }
    void activationShowsTheWindow() {
        QFETCH(int, reason);
        QFETCH(int, shows);
        TrayHandler tray(QIcon(), true, nullptr);
        QSignalSpy show(&tray, &TrayHandler::showWindowRequested);
        auto* icon = tray.findChild<QSystemTrayIcon*>();
        QVERIFY(icon);
        // Emitting the icon's own signal stands in for a real click, so no desktop tray has to
        // deliver one.
        Q_EMIT icon->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(show.count(), shows);
    }

    void openItemShowsTheWindow() {
        TrayHandler tray(QIcon(), true, nullptr);
        QSignalSpy show(&tray, &TrayHandler::showWindowRequested);
        item(tray.contextMenu(), "Open app")->trigger();
        QCOMPARE(show.count(), 1);
    }

    void withoutTray() {
        storeBehavior("tray");
        TrayHandler tray(QIcon(), false, nullptr);
        QVERIFY(!tray.available());
        QVERIFY(!tray.contextMenu());
        QVERIFY(!tray.findChild<QSystemTrayIcon*>());
        QCOMPARE(tray.closeBehavior(), QString("tray"));
        tray.setMenuTranslations({{"open_app", "Open"}});
        // The fallback "x" differs from "Open", so the result proves that translations are kept
        // even without a menu.
        QCOMPARE(tray.translatedText("open_app", "x"), QString("Open"));

        // Nowhere to minimise to: the app ends instead.
        QSignalSpy exitRequested(&tray, &TrayHandler::exitRequestedChanged);
        // The zero timer fires once exec() is running; a quit requested before that would have no
        // effect.
        QTimer::singleShot(0, &tray, &TrayHandler::minimizeToTray);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(exitRequested.count(), 1);
    }

    void minimizeWithTrayStaysRunning() {
        TrayHandler tray(QIcon(), true, nullptr);
        tray.minimizeToTray();
        QVERIFY(!tray.exitRequested());
    }

    void exitTwiceSignalsOnceAndEndsTheLoopBothTimes() {
        TrayHandler tray(QIcon(), true, nullptr);
        QSignalSpy exitRequested(&tray, &TrayHandler::exitRequestedChanged);
        // Round one turns the flag on and signals; in round two it is already on, so no second
        // signal comes, but the loop must still end.
        for (int round = 0; round < 2; ++round) {
            QTimer::singleShot(0, &tray, &TrayHandler::exitApplication);
            QTimer guard;
            // If the loop is not ended within 5 seconds, exit code 99 fails the comparison with 0
            // instead of leaving the test hanging.
            guard.callOnTimeout([] { QCoreApplication::exit(99); });
            guard.start(5000);
            QCOMPARE(QCoreApplication::exec(), 0);
        }
        QVERIFY(tray.exitRequested());
        QCOMPARE(exitRequested.count(), 1);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt derives default settings and data locations from these names, so they are set before any
    // test runs.
    QCoreApplication::setOrganizationName("tervo");
    QCoreApplication::setApplicationName("tervo");
    TestTrayHandler test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_trayhandler.moc"
