// The app's end of the helper's pipe, against stand-in helpers (shell scripts) that misbehave on cue.
#include "privilege.h"
#include "slowprompthelper.h"
#include "stallprobe.h"
#include "tunHelperClient.h"

#include <QMutex>
#include <QtTest>

#include <optional>

#include <signal.h>

namespace {

QMutex logMutex;
QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&logMutex);
    logLines.append(message);
}

QStringList helperLines() {
    QMutexLocker lock(&logMutex);
    QStringList lines;
    for (const QString& line : logLines)
        if (line.startsWith(QLatin1String("[TunHelper] ")))
            lines.append(line.mid(12));
    return lines;
}

std::unique_ptr<TunHelperClient> launch(const QString& script) {
    int exitCode = 0;
    QString errorText;
    auto client = TunHelperClient::launch({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script},
                                          &exitCode, &errorText);
    if (!client)
        qWarning() << "stand-in helper did not start:" << exitCode << errorText;
    return client;
}

} // namespace

class TestTunHelperClient : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QMutexLocker lock(&logMutex);
        logLines.clear();
        qInstallMessageHandler(captureLog);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    // A chatty engine's output reaches the log while the app sends nothing, a line per line and cut
    // to a bounded length, instead of piling up in the pipe for the whole session.
    void drainsEngineOutputAsItComes() {
        auto client =
            launch(QStringLiteral("echo ready; for i in 1 2 3; do echo \"engine line $i\" >&2; done;"
                                  "head -c 5000 /dev/zero | tr '\\0' x >&2; echo >&2;"
                                  "echo 'after the long one' >&2; exec cat >/dev/null"));
        QVERIFY(client);
        QTRY_VERIFY_WITH_TIMEOUT(helperLines().contains(QStringLiteral("after the long one")), 20000);
        const QStringList lines = helperLines();
        QCOMPARE(lines.mid(0, 3), (QStringList{"engine line 1", "engine line 2", "engine line 3"}));
        for (const QString& line : lines)
            QVERIFY2(line.size() <= 500, qPrintable(QString::number(line.size())));
        QVERIFY(client->isRunning());
    }

    // A reply that comes after its request timed out is never the answer to the next request: the
    // helper is told to end, and the client no longer counts it as running.
    void lateReplyIsNotTheNextAnswer() {
        // The first request is answered only once a second one arrives: a client that went on using
        // the helper would take that late "ok" as the second answer.
        auto client = launch(QStringLiteral("echo ready; read request; read request; echo ok;"
                                            "echo 'error second'; exec cat >/dev/null"));
        QVERIFY(client);
        client->setReplyTimeout(300);
        QCOMPARE(client->stopEngine(), QStringLiteral("no answer from the TUN helper"));
        QVERIFY(!client->isRunning());
        client->setReplyTimeout(20000);
        QCOMPARE(client->stopEngine(), QStringLiteral("the TUN helper is not running"));
    }

    // A helper that ends on its own is reported once, from the event loop, also when
    // it goes during a request; the client no longer counts it as running.
    void helperEndIsReported_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("duringRequest");
        QTest::addColumn<QString>("cause");
        // <go> is a file the test makes once it listens: the helper ends only then.
        const QString untilGo = QStringLiteral("echo ready; while [ ! -e '<go>' ]; do sleep 0.05; done; ");
        QTest::newRow("exits") << untilGo + "exit 3" << false << "the TUN helper exited with code 3";
        QTest::newRow("killed") << untilGo + "kill -9 $$" << false << "the TUN helper was killed or crashed";
        QTest::newRow("exits during a request") << "echo ready; read request; exit 2" << true << "";
    }

    void helperEndIsReported() {
        QFETCH(QString, script);
        QFETCH(bool, duringRequest);
        QFETCH(QString, cause);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString go = scratch.filePath(QStringLiteral("go"));
        auto client = launch(QString(script).replace(QLatin1String("<go>"), go));
        QVERIFY(client);
        QStringList causes;
        client->setLostHandler([&causes](const QString& text) { causes.append(text); });
        QFile goFile(go);
        QVERIFY(goFile.open(QIODevice::WriteOnly));
        goFile.close();
        if (duringRequest) {
            QVERIFY(!client->stopEngine().isEmpty());
            QVERIFY(causes.isEmpty());
        }
        QTRY_COMPARE_WITH_TIMEOUT(causes.size(), 1, 20000);
        if (!cause.isEmpty())
            QCOMPARE(causes.first(), cause);
        QVERIFY(!client->isRunning());
    }

    // The launch is given up (the session ended, the app quits) while the prompt is open: it is taken
    // down at once, and nothing is left to start the helper afterwards.
    void cancelledLaunchLeavesNoHelper() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString pidFile = scratch.filePath(QStringLiteral("pid"));
        const QString readyFile = scratch.filePath(QStringLiteral("ready"));
        const QString script =
            QStringLiteral("echo $$ > '%1'; sleep 5; touch '%2'; echo ready; exec cat >/dev/null")
                .arg(pidFile, readyFile);
        int code = 0;
        QString errorText;
        // Given up once the launcher waits: back before the launcher's 5 s are up, however slow the machine.
        auto client = TunHelperClient::launch({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script}, &code,
                                              &errorText, [&pidFile] { return QFileInfo(pidFile).size() > 0; });
        QVERIFY2(!QFile::exists(readyFile), "the launch waited for the launcher");
        QVERIFY(!client);
        QCOMPARE(code, int(TunHelperClient::kLaunchCancelled));
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t launcher = pid_t(pid.readAll().trimmed().toInt());
        QVERIFY(launcher > 0);
        // The launcher is gone before its 5 s are up: nothing is left to start the helper.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(launcher, 0) != 0, 3000);
        QVERIFY(!QFile::exists(readyFile));
    }

    // A request given up before it went out is never sent (the helper takes the next one as its first);
    // one given up while its answer is awaited ends the helper, whose late answer must not count.
    void cancelledRequest_data() {
        QTest::addColumn<bool>("sent");
        QTest::newRow("before it is sent") << false;
        QTest::newRow("while the answer is awaited") << true;
    }
    void cancelledRequest() {
        QFETCH(bool, sent);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString requests = scratch.filePath(QStringLiteral("requests"));
        // Logs each request line; answers only when the test does not wait for a cancel.
        auto client = launch(QStringLiteral("echo ready; read request; echo \"$request\" >> '%1'; %2"
                                            "exec cat >/dev/null")
                                 .arg(requests, sent ? QString() : QStringLiteral("echo ok; ")));
        QVERIFY(client);
        const auto received = [&requests] {
            QFile file(requests);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QElapsedTimer clock;
        clock.start();
        const QString error =
            client->startEngine("{}", [&] { return !sent || received().startsWith("start"); });
        QVERIFY(!error.isEmpty());
        // Not the reply's time limit (30 s): the wait ends when it is given up.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        if (sent) {
            QVERIFY(!client->isRunning());
            QCOMPARE(received(), QByteArray("start 2\n"));
            return;
        }
        QVERIFY(client->isRunning());
        QCOMPARE(client->stopEngine(), QString());
        QCOMPARE(received(), QByteArray("stop\n"));
    }

    // A helper that neither answers nor ends when its input closes (it ignores it, or it is stopped) is
    // let go within the bound its caller states, with no wait behind it: not when the privilege layer
    // releases it, nor when the next launch drops the one a request gave up on. It is never killed (a
    // root one cannot be): it is left to end on its own.
    void helperThatDoesNotEndIsLetGoWithinTheBound_data() {
        QTest::addColumn<QString>("stub");
        QTest::addColumn<bool>("releasedByTheNextLaunch");
        const QString ignoresInput = QStringLiteral("echo ready; exec sleep 60");
        const QString stopped = QStringLiteral("echo ready; kill -STOP $$");
        QTest::newRow("ignores its input, released") << ignoresInput << false;
        QTest::newRow("stopped, released") << stopped << false;
        QTest::newRow("ignores its input, request given up, next launch") << ignoresInput << true;
        QTest::newRow("stopped, request given up, next launch") << stopped << true;
    }
    void helperThatDoesNotEndIsLetGoWithinTheBound() {
        QFETCH(QString, stub);
        QFETCH(bool, releasedByTheNextLaunch);
        // In the helper's place: the launcher itself says ready and goes on as the stand-in.
        SlowPromptHelper helper(stub);
        QVERIFY(helper.isValid());
        QVERIFY(Privilege::requestElevation(QStringLiteral("test")));
        QVERIFY(Privilege::hasElevatedPrivileges());
        const qint64 first = helper.launcherPids().value(0);
        QVERIFY(first > 0);
        const auto stillThere = [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; };

        // The thread's own time: a timed wait counts in full, its turns in a loaded machine's run queue not.
        std::optional<OwnClock> clock(std::in_place);
        if (releasedByTheNextLaunch) {
            // Given up once sent: the helper is told to end and no longer counts, but is not let go yet.
            int asked = 0;
            Privilege::setCancelCheck([&asked] { return ++asked > 1; });
            QVERIFY(!Privilege::stopElevatedEngine().isEmpty());
            Privilege::setCancelCheck({});
            QVERIFY(!Privilege::hasElevatedPrivileges());
            clock.emplace();
            QVERIFY(Privilege::requestElevation(QStringLiteral("test")));
            QCOMPARE(helper.launcherPids().size(), 2);
        } else {
            Privilege::releaseElevatedEngine(400);
            QVERIFY(!Privilege::hasElevatedPrivileges());
            // The terminal names the helper left running, and how to end it.
            const QStringList told = helperLines().filter(QStringLiteral("left to end on its own"));
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().contains(QStringLiteral("(process %1)").arg(first)),
                     qPrintable(told.first()));
            QVERIFY2(told.first().endsWith(QStringLiteral("sudo kill -KILL %1").arg(first)),
                     qPrintable(told.first()));
        }
        const qint64 took = clock->elapsedMs();
        QVERIFY2(took < 1500, qPrintable(QString::number(took)));
        QVERIFY(stillThere(first));

        for (const qint64 pid : helper.launcherPids())
            ::kill(pid_t(pid), SIGKILL);
        Privilege::releaseElevatedEngine(0);
        // Its end is still noticed, as the loop turns.
        QTRY_VERIFY_WITH_TIMEOUT(!stillThere(first), 10000);
    }

    void refusalNamesTheFolderHolder_data() {
        QTest::addColumn<QString>("holder");
        // The command the window offers, and what the terminal says of the holder.
        QTest::addColumn<QString>("remedy");
        QTest::addColumn<QString>("told");
        const auto of = [](uid_t user, const char* more) {
            return QStringLiteral(" (process 4242 of user %1%2)").arg(user).arg(QLatin1String(more));
        };
        const QString left = QStringLiteral("[Privilege] The TUN helper an earlier run of this app left "
                                            "(process 4242) has not ended yet and still holds its folder. To "
                                            "end it now: sudo kill -KILL 4242");
        const QString running = QStringLiteral("[Privilege] Another TUN helper is already running (%1another "
                                               "session or user of this machine is in TUN mode)");
        const QString named = running.arg(QLatin1String("process 4242; "));
        QTest::newRow("this user's, its app ended")
            << of(::getuid(), ", whose app has ended") << "sudo kill -KILL 4242" << left;
        QTest::newRow("this user's, its app still runs") << of(::getuid(), "") << "" << named;
        QTest::newRow("another user's, its app ended")
            << of(::getuid() + 1, ", whose app has ended") << "" << named;
        QTest::newRow("not named (an earlier version's helper)") << "" << "" << running.arg(QString());
    }

    // A refused helper names the one that holds its folder. One of this user's whose app has ended is
    // what an earlier run left (this one runs alone): the window offers the command that ends it, as for
    // a helper this run let go. Any other is another copy's or another user's.
    void refusalNamesTheFolderHolder() {
        QFETCH(QString, holder);
        QFETCH(QString, remedy);
        QFETCH(QString, told);
        // No helper let go by an earlier case still runs: it would be named instead.
        QTRY_COMPARE_WITH_TIMEOUT(TunHelperClient::letGoStillRunning(), 0, 10000);
        SlowPromptHelper helper(QStringLiteral("echo 'error another TUN helper is already running%1'; exit 4")
                                    .arg(holder));
        QVERIFY(helper.isValid());
        QVERIFY(!Privilege::requestElevation(QStringLiteral("test")));
        QCOMPARE(Privilege::elevationRemedy(), remedy);
        QMutexLocker lock(&logMutex);
        QVERIFY2(logLines.contains(told), qPrintable(logLines.join('\n')));
    }

    // The pipe the app closes itself is no loss to report.
    void closingTheClientReportsNothing() {
        auto client = launch(QStringLiteral("echo ready; exec cat >/dev/null"));
        QVERIFY(client);
        int reports = 0;
        client->setLostHandler([&reports](const QString&) { ++reports; });
        client.reset();
        QCoreApplication::processEvents();
        QCOMPARE(reports, 0);
    }

    void replyText_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ok") << "ok"
                            << "";
        QTest::newRow("short error") << "error engine failed"
                                     << "engine failed";
        QTest::newRow("long error, cut")
            << "error " + QString(1000, QLatin1Char('e')) << QString(200, QLatin1Char('e'));
    }

    // What comes back from the root side is one line of at most 200 characters.
    void replyText() {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        auto client =
            launch(QStringLiteral("echo ready; read request; echo '%1'; exec cat >/dev/null").arg(reply));
        QVERIFY(client);
        QCOMPARE(client->stopEngine(), expected);
    }
};

QTEST_GUILESS_MAIN(TestTunHelperClient)
#include "tst_tunhelperclient.moc"
