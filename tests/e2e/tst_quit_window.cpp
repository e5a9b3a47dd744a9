// The real window, connected in TUN mode through the build's same-user helper: the helper stops answering
// (stopped, as one stuck in its engine's stop), the user clicks the power button, then closes the window
// and picks "Exit app". The app must end on the quit's own bound, not the helper's reply limit, by a
// normal exit, with the helper it left named in the terminal, and the helper it let go must end by itself once it
// runs again (its input closed). Before that, the app started afresh meets that helper at its connect
// and names it, with the command that ends it. Each run of the app is a process of its own, started by
// this program, so that its end is what this one sees.
#include "appwindow.h"
#include "credentialStore.h"
#include "memoryCredentialStore.h"
#include "seed.h"
#include "service.h"
#include "slowprompthelper.h"
#include "trayHandler.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const char* const PhaseVariable = "TERVO_QUIT_PHASE";
const char* const PanelVariable = "TERVO_QUIT_PANEL";
// Where the app's run leaves the moment of the user's choice and the helper's process id.
const char* const ScratchVariable = "TERVO_QUIT_SCRATCH";

// The same clock in both processes.
qint64 monotonicMs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QString scratchFile(const char* name) {
    return qEnvironmentVariable(ScratchVariable) + u'/' + QLatin1String(name);
}

void writeNumber(const char* name, qint64 value) {
    QFile file(scratchFile(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(value));
}

qint64 readNumber(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
}

// The helper's runtime folder, the same for both runs of the app (not the one SlowPromptHelper makes,
// which goes with the run).
QString sharedRuntimeFolder() {
    const QString folder = scratchFile("run");
    qputenv("TERVO_TEST_TUN_HELPER_RUNTIME_DIR", QFile::encodeName(folder));
    return folder;
}

} // namespace

// The test: runs the app and looks at how it ended.
class QuitWindow : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("quit")};
    qint64 helperPid = 0;
    QByteArray output;

private slots:
    void initTestCase() {
        // The helper outlives the app: it comes to this process, which collects its end.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        app.startPanel();
    }
    void cleanup() {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "The app's output:\n" << output;
    }
    void cleanupTestCase() {
        if (helperPid > 0 && ::kill(pid_t(helperPid), SIGKILL) == 0)
            ::waitpid(pid_t(helperPid), nullptr, 0);
        app.shutDown();
    }

    // Runs the app in `phase`, which must end by a normal exit, with no sanitizer's or Qt's complaint;
    // its output is kept, and when it ended.
    void runApp(const QString& scratch, const char* phase, qint64* endedAt) {
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(PhaseVariable), QLatin1String(phase));
        environment.insert(QString::fromLatin1(PanelVariable), app.panelUrl.toString());
        environment.insert(QString::fromLatin1(ScratchVariable), scratch);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(run.waitForStarted(waitMs(10000)));
        const bool ended = run.waitForFinished(waitMs(150000));
        *endedAt = monotonicMs();
        output = run.readAll();
        if (!ended)
            run.kill();
        QVERIFY(ended);
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        for (const char* report :
             {"AddressSanitizer", "runtime error:", "QSocketNotifier", "Destroyed while"})
            QVERIFY2(!output.contains(report), report);
    }

    void quitWhileTheStopWaitsOnAHelperThatDoesNotAnswer() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        qint64 endedAt = 0;
        runApp(scratch.path(), "app", &endedAt);
        helperPid = readNumber(scratch.filePath(QStringLiteral("helper")));
        if (QTest::currentTestFailed())
            return;
        const qint64 choiceAt = readNumber(scratch.filePath(QStringLiteral("choice")));
        QVERIFY(choiceAt > 0);
        qInfo() << "The app was gone" << endedAt - choiceAt << "ms after the choice";
        // The quit did not wait out the helper's reply limit (30 s), which the app would have logged before
        // its end: a busy machine's clock could not tell that wait from a slow teardown.
        QVERIFY(!output.contains("[TunHelper] No answer from the helper"));
        // The terminal names the helper it left, and how to end it.
        QVERIFY(helperPid > 0);
        // It was waited for as long as the quit's bound allowed.
        const QRegularExpression left(QStringLiteral("\\(process %1\\) did not exit within \\d+ ms after its pipe "
                                                     "closed; it is left to end on its own\\. To end it now: "
                                                     "sudo kill -KILL %1\n")
                                          .arg(helperPid));
        QVERIFY(left.match(QString::fromUtf8(output)).hasMatch());

        // Started afresh, the app's connect meets that helper, still holding the folder: the window names
        // it with the command (the run checks that), and so does the terminal.
        runApp(scratch.path(), "fresh", &endedAt);
        if (QTest::currentTestFailed())
            return;
        const QString named = QStringLiteral("[Privilege] The TUN helper an earlier run of this app left "
                                             "(process %1) has not ended yet and still holds its folder. To "
                                             "end it now: sudo kill -KILL %1\n");
        QVERIFY(output.contains(named.arg(helperPid).toUtf8()));

        // The helper was let go, not killed: still stopped, it runs again, reads the end of its input,
        // stops its engine and exits by itself.
        QCOMPARE(processState(helperPid), 'T');
        QCOMPARE(::kill(pid_t(helperPid), SIGCONT), 0);
        int status = 0;
        bool reaped = false;
        const auto reap = [&] { return ::waitpid(pid_t(helperPid), &status, WNOHANG) == pid_t(helperPid); };
        QTRY_VERIFY_WITH_TIMEOUT(reaped || (reaped = reap()), waitMs(20000));
        helperPid = 0;
        QVERIFY2(WIFEXITED(status),
                 qPrintable(QStringLiteral("helper ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

// The app's runs, each a process of its own (the phase names the one). The first connects, stops the
// helper, asks for the disconnect and quits through the window; the next one, from a fresh start (it let
// no helper go), meets the helper the first one left at its connect.
class AppRun : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("quit")};
    std::unique_ptr<SlowPromptHelper> helper;

    // Signs in and clicks the power button, for TUN mode through the build's helper on the folder both
    // runs share.
    QString signInAndConnect() {
        helper = std::make_unique<SlowPromptHelper>(QStringLiteral("exec \"$@\""));
        if (!helper->isValid())
            return {};
        const QString runtimeFolder = sharedRuntimeFolder();
        app.signInToPlans(DemoCredentials::Email, DemoCredentials::Password, true);
        app.click(app.child(app.planCard(), QStringLiteral("powerMouseArea")));
        return runtimeFolder;
    }

private slots:
    void initTestCase() {
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        app.startPanel(QUrl(qEnvironmentVariable(PanelVariable)));
        // The window asks what a close does: there is a tray.
        app.open(true);
        app.expectGatePassed();
    }
    void cleanupTestCase() { app.shutDown(); }

    void quitFromTheWindow() {
        const QString runtimeFolder = signInAndConnect();
        QVERIFY(!runtimeFolder.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            app.connection->isConnectedState() && !app.connection->isConnectionChanging(), waitMs(30000));
        QVERIFY(app.connection->getTunEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!app.planCard()->property("connectInProgress").toBool(), waitMs(10000));

        const QList<qint64> helpers = processesNaming(runtimeFolder);
        QCOMPARE(helpers.size(), 1);
        writeNumber("helper", helpers.first());
        QCOMPARE(::kill(pid_t(helpers.first()), SIGSTOP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(processState(helpers.first()), 'T', waitMs(10000));

        // The disconnect waits on the helper: its stop lies unread in the pipe.
        app.click(app.child(app.planCard(), QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(unreadInput(helpers.first()) > 0, waitMs(10000));
        QVERIFY(app.connection->isConnectionChanging());

        app.window->close();
        QObject* overlay = app.window->findChild<QObject*>(QStringLiteral("closeChoiceOverlay"));
        QVERIFY(overlay);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->property("opened").toBool(), waitMs(10000));
        app.click(app.item(QStringLiteral("exitAppOption")));
        app.screenshot(QStringLiteral("exit-chosen"));
        QQuickItem* ok = app.item(QStringLiteral("closeChoiceOkButton"));
        QTimer::singleShot(0, ok, [this, ok] {
            writeNumber("choice", monotonicMs());
            app.click(ok);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        // Only a hang: the quit's wait is told by the log above.
        watchdog.start(waitMs(120000));
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(app.tray->exitRequested());
    }

    void connectNamesTheHelperLeft() {
        const qint64 left = readNumber(scratchFile("helper"));
        QVERIFY(left > 0);
        QVERIFY(!signInAndConnect().isEmpty());
        QQuickItem* flash = app.item(QStringLiteral("claimFlash"));
        QVERIFY(flash);
        QTRY_VERIFY_WITH_TIMEOUT(flash->property("active").toBool(), waitMs(30000));
        QVERIFY(!app.connection->isConnectedState());
        QCOMPARE(flash->property("message").toString(),
                 QStringLiteral("A TUN helper left by an earlier run of the app has not ended yet. Wait for "
                                "it to end, or run this command in a terminal:"));
        const QString command = QStringLiteral("sudo kill -KILL %1").arg(left);
        QCOMPARE(flash->property("command").toString(), command);
        QTRY_COMPARE_WITH_TIMEOUT(flash->property("opacity").toReal(), 1.0, waitMs(10000));
        app.screenshot(QStringLiteral("helper-left-after-restart"));
        app.click(app.child(flash, QStringLiteral("flashCopyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), command, waitMs(10000));
        QMetaObject::invokeMethod(flash, "dismiss");
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    const QByteArray phase = qgetenv(PhaseVariable);
    if (phase == "app" || phase == "fresh") {
        AppRun run;
        const QString function = phase == "app" ? QStringLiteral("quitFromTheWindow")
                                                : QStringLiteral("connectNamesTheHelperLeft");
        return QTest::qExec(&run, {QString::fromLocal8Bit(argv[0]), function});
    }
    QuitWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_window.moc"
