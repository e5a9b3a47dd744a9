// The real window, connected in TUN mode through the build's same-user helper: the helper stops answering
// (stopped, as one stuck in its engine's stop), the user clicks the power button, then closes the window
// and picks "Exit app". The app must be gone within about a second of that choice, by a normal exit,
// and the helper it let go must end by itself once it runs again (its input closed). The app runs as a
// second process of this program, so that its end is what this one sees.
#include "appwindow.h"
#include "credentialStore.h"
#include "memoryCredentialStore.h"
#include "seed.h"
#include "service.h"
#include "slowprompthelper.h"
#include "trayHandler.h"

#include <QApplication>
#include <QProcess>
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

// From the choice to the app's end: the quit's own limit (700 ms) and the window's teardown.
constexpr qint64 kQuitBoundMs = 1500;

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

    void quitWhileTheStopWaitsOnAHelperThatDoesNotAnswer() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(PhaseVariable), QStringLiteral("app"));
        environment.insert(QString::fromLatin1(PanelVariable), app.panelUrl.toString());
        environment.insert(QString::fromLatin1(ScratchVariable), scratch.path());
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(run.waitForStarted(10000));
        const bool ended = run.waitForFinished(150000);
        const qint64 endedAt = monotonicMs();
        output = run.readAll();
        helperPid = readNumber(scratch.filePath(QStringLiteral("helper")));
        if (!ended)
            run.kill();
        QVERIFY(ended);

        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        const qint64 choiceAt = readNumber(scratch.filePath(QStringLiteral("choice")));
        QVERIFY(choiceAt > 0);
        qInfo() << "The app was gone" << endedAt - choiceAt << "ms after the choice";
        QVERIFY2(endedAt - choiceAt < kQuitBoundMs,
                 qPrintable(QStringLiteral("gone %1 ms after the choice").arg(endedAt - choiceAt)));
        for (const char* report :
             {"AddressSanitizer", "runtime error:", "QSocketNotifier", "Destroyed while"})
            QVERIFY2(!output.contains(report), report);

        // The helper was let go, not killed: still stopped, it runs again, reads the end of its input,
        // stops its engine and exits by itself.
        QVERIFY(helperPid > 0);
        QCOMPARE(processState(helperPid), 'T');
        QCOMPARE(::kill(pid_t(helperPid), SIGCONT), 0);
        int status = 0;
        bool reaped = false;
        const auto reap = [&] { return ::waitpid(pid_t(helperPid), &status, WNOHANG) == pid_t(helperPid); };
        QTRY_VERIFY_WITH_TIMEOUT(reaped || (reaped = reap()), 20000);
        helperPid = 0;
        QVERIFY2(WIFEXITED(status),
                 qPrintable(QStringLiteral("helper ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

// The app's run: connects, stops the helper, asks for the disconnect and quits through the window.
class QuitRun : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("quit")};
    std::unique_ptr<SlowPromptHelper> helper;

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
        helper = std::make_unique<SlowPromptHelper>(QStringLiteral("exec \"$@\""));
        QVERIFY(helper->isValid());
        app.signInToPlans(DemoCredentials::Email, DemoCredentials::Password, true);
        app.click(app.child(app.planCard(), QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(
            app.connection->isConnectedState() && !app.connection->isConnectionChanging(), 30000);
        QVERIFY(app.connection->getTunEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!app.planCard()->property("connectInProgress").toBool(), 10000);

        const QList<qint64> helpers = processesNaming(helper->runtimeDir());
        QCOMPARE(helpers.size(), 1);
        writeNumber("helper", helpers.first());
        QCOMPARE(::kill(pid_t(helpers.first()), SIGSTOP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(processState(helpers.first()), 'T', 10000);

        // The disconnect waits on the helper: its stop lies unread in the pipe.
        app.click(app.child(app.planCard(), QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(unreadInput(helpers.first()) > 0, 10000);
        QVERIFY(app.connection->isConnectionChanging());

        app.window->close();
        QObject* overlay = app.window->findChild<QObject*>(QStringLiteral("closeChoiceOverlay"));
        QVERIFY(overlay);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->property("opened").toBool(), 10000);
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
        watchdog.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(app.tray->exitRequested());
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qgetenv(PhaseVariable) == "app") {
        QuitRun run;
        return QTest::qExec(&run, argc, argv);
    }
    QuitWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_window.moc"
