/*
 * Checks the test helpers themselves, from the fake panel and its seam to the timing probes and
 * the temporary environment. The panel tests set a route, send a request through NetworkHandler or
 * as raw bytes over a socket, then compare the answer and the panel's request log. One panel
 * serves the whole class, and init() empties its routes and log before each function and data row,
 * so request counts start at zero. The probe tests load their own core on purpose and hold the
 * measured time against a range.
 */
#include "buildconfig.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "logcapture.h"
#include "loopcpu.h"
#include "networkHandler.h"
#include "panelseam.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "stallprobe.h"
#include "tempenvironment.h"
#include "threadcpu.h"
#include "utils.h"

#include <QJsonArray>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

// Gives the recorder test signals with no argument, with one and with two.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void started();
    void progress(int step, const QString& label);
    void failed(const QString& error);
};

// Spins on the calling thread for `us` microseconds of its CPU time.
static void work(qint64 us) {
    // Reads the thread's CPU clock, not the wall clock: time spent queued behind other threads
    // does not count, so the work is the same size on a loaded core. It takes at least `us`
    // microseconds, which lets callers use that as an exact lower bound.
    const qint64 start = threadCpuNs();
    while (threadCpuNs() - start < us * 1000) {
    }
}

// Sends raw bytes to the panel and returns everything it answers until it closes (or the time is up).
static QByteArray exchange(const FakePanel& panel, const QByteArray& bytes, bool* closed = nullptr) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, panel.port());
    // This early return leaves *closed as the caller set it, so callers start it at false.
    if (!socket.waitForConnected(3000))
        return "not connected";
    QByteArray answer;
    bool gone = false;
    // The answer may come in several pieces; they are gathered here while qWaitFor() below keeps
    // the event loop turning.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { gone = true; });
    socket.write(bytes);
    // qWaitFor() returns whether the condition came true, so `gone` ends up false when the panel
    // has kept the connection open for the full 2 seconds.
    gone = QTest::qWaitFor([&] { return gone; }, 2000);
    // Takes what is still in the socket's buffer and was not announced by readyRead.
    answer += socket.readAll();
    if (closed)
        *closed = gone;
    return answer;
}

// Blocks until the reply is there. A failed transfer comes out as a NetworkError exception, which
// droppedConnectionIsATransportError() catches; elsewhere it fails the test.
static QJsonDocument fetch(const QUrl& url) {
    return NetworkHandler::getDirectInstance()->request().url(url).timeout(5000).get();
}

class TestSupport : public QObject {
    Q_OBJECT

private:
    FakePanel panel;

private slots:
    void initTestCase() { QVERIFY(panel.listen()); }

    // QtTest calls this before each test function and again before each data row, so a row sees
    // neither the routes nor the requests of the row before it.
    void init() {
        panel.clearRoutes();
        panel.clearRequests();
    }

    void replyLookupOrder() {
        // Set first, yet served last: queued replies for the exact route go before the standing
        // one, which then answers again and again. The "*" reply does not show up among the GETs,
        // since the exact route still has its standing reply.
        panel.setReply("GET", "/r", FakePanelReply::success("standing"));
        panel.enqueueReply("GET", "/r", FakePanelReply::success("first"));
        panel.enqueueReply("*", "/r",
                           FakePanelReply::success("any method")); // used once the exact route is empty
        panel.enqueueReply("GET", "/r", FakePanelReply::success("second"));
        QStringList seen;
        for (int i = 0; i < 4; ++i)
            seen << fetch(panel.url("/r")).object().value("data").toString();
        QCOMPARE(seen, (QStringList{"first", "second", "standing", "standing"}));
        QCOMPARE(fetch(panel.url("/r")).object().value("msg").toString(), QString("success"));
        NetworkHandler::getDirectInstance()->request().url(panel.url("/r")).post();
        QCOMPARE(panel.requestCount("POST", "/r"), 1);
        // "*" counts across methods: four GETs in the loop, one more for "msg" and one POST make
        // 6.
        QCOMPARE(panel.requestCount("*", "/r"), 6);
    }

    void handlerComputesTheReply() {
        // The handler builds its reply from the request itself, so the data that comes back proves
        // that body, query and headers were parsed before it ran.
        panel.setHandler("POST", "/echo", [](const FakePanelRequest& request) {
            return FakePanelReply::success(
                QJsonObject{{"email", request.json().value("email")},
                            {"token", request.queryItem("token")},
                            {"auth", QString::fromUtf8(request.header("authorization"))}});
        });
        // The token goes out as "a%20b" and must reach the handler as "a b"; the header is sent as
        // "Authorization" and looked up in lower case.
        const QJsonDocument doc = NetworkHandler::getDirectInstance()
                                      ->request()
                                      .url(panel.url("/echo?token=a%20b"))
                                      .header("Authorization", "raw-token")
                                      .body(R"({"email":"a@b.c"})")
                                      .post();
        const QJsonObject data = doc.object().value("data").toObject();
        QCOMPARE(data.value("email").toString(), QString("a@b.c"));
        QCOMPARE(data.value("token").toString(), QString("a b"));
        QCOMPARE(data.value("auth").toString(), QString("raw-token"));
    }

    void requestLogHoldsEveryPart() {
        // The route is given by its decoded path, with a real space, while the request below
        // carries %20.
        panel.setReply("PUT", "/v1/public/ticket/a b", FakePanelReply::success());
        NetworkHandler::getDirectInstance()
            ->request()
            .url(panel.url("/v1/public/ticket/a%20b?id=7&x=%C3%BC"))
            .header("X-Extra", "1")
            .body("payload")
            .put();
        QCOMPARE(panel.requestCount(), 1);
        const FakePanelRequest seen = panel.lastRequest();
        QCOMPARE(seen.method, QByteArray("PUT"));
        QCOMPARE(seen.path, QString("/v1/public/ticket/a b"));
        // The query is logged still encoded; queryItem() does the decoding, so %C3%BC, the two
        // UTF-8 bytes of one letter, comes out as "ü".
        QCOMPARE(seen.query, QString("id=7&x=%C3%BC"));
        QCOMPARE(seen.queryItem("x"), QString::fromUtf8("ü"));
        QCOMPARE(seen.header("x-extra"), QByteArray("1"));
        QCOMPARE(seen.body, QByteArray("payload"));
        // With no seam in place, the original URL is simply the one that was requested.
        QCOMPARE(seen.originalUrl, panel.url("/v1/public/ticket/a%20b?id=7&x=%C3%BC"));
    }

    void unknownPathGetsTheErrorEnvelope() {
        // Asks the panel to close after the answer; otherwise exchange() would sit out its 2
        // seconds.
        QByteArray answer = exchange(panel, "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 404 "), answer.constData());
        // The body starts after the blank line; the 4 skips its "\r\n\r\n".
        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        QCOMPARE(QJsonDocument::fromJson(body).object(),
                 (QJsonObject{{"msg", "Not Found"}, {"data", QJsonValue(QJsonValue::Null)}}));
    }

    void keepAliveServesRequestsInTurn() {
        // The delay is on the first reply so that a panel which answered out of turn would send B
        // before A and fail the order check.
        panel.setReply("GET", "/a", FakePanelReply::raw("A").withDelay(50));
        panel.setReply("GET", "/b", FakePanelReply::raw("B"));
        // Two requests in one write: the second waits for the delayed first.
        const QByteArray answer = exchange(panel, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                                  "GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QCOMPARE(answer.count("HTTP/1.1 200 OK"), 2);
        // A body follows directly on the blank line, so these patterns find the two bodies and not
        // letters within the headers.
        QVERIFY(answer.indexOf("\r\n\r\nA") < answer.indexOf("\r\n\r\nB"));
    }

    // Each row is a whole exchange on a connection of its own: the bytes sent and the status code
    // that must open the answer.
    void malformedRequests_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("status"); // empty: the panel may only close

        QTest::newRow("garbage line") << QByteArray("garbage\r\n\r\n") << QByteArray("400");
        QTest::newRow("empty request") << QByteArray("\r\n\r\n") << QByteArray("400");
        // The length is spelled out because the literal begins with a zero byte, at which a plain
        // C string would end: 7 bytes and the 4 of the line ends make 11.
        QTest::newRow("binary") << QByteArray("\x00\xff\x01 \x02 \x03\r\n\r\n", 11) << QByteArray("400");
        QTest::newRow("relative target") << QByteArray("GET x HTTP/1.1\r\n\r\n") << QByteArray("400");
        QTest::newRow("unknown version") << QByteArray("GET / HTTP/9\r\n\r\n") << QByteArray("400");
        QTest::newRow("header without colon")
            << QByteArray("GET / HTTP/1.1\r\nBad Header\r\n\r\n") << QByteArray("400");
        QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n")
                                    << QByteArray("400");
        QTest::newRow("negative length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << QByteArray("400");
        QTest::newRow("two lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
            << QByteArray("400");
        // No body follows, so the refusal has to come from the announced length alone.
        QTest::newRow("huge length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")
                                     << QByteArray("413");
        QTest::newRow("chunked") << QByteArray(
                                        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                 << QByteArray("501");
        // The header never ends: the panel must give up once it is too long instead of waiting for
        // the blank line.
        QTest::newRow("endless header")
            << ("GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a')) << QByteArray("431");
        // An unfinished request is no error yet. The row asks for no status, only that nothing is
        // logged and the panel goes on serving.
        QTest::newRow("cut short") << QByteArray("GET / HT") << QByteArray();
    }

    void malformedRequests() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, status);
        bool closed = false;
        const QByteArray answer = exchange(panel, bytes, &closed);
        if (!status.isEmpty()) {
            QVERIFY2(answer.startsWith("HTTP/1.1 " + status + ' '), answer.left(80).constData());
            // After a refusal the panel must also close, since it cannot tell where a next request
            // would begin in the stream.
            QVERIFY(closed);
        }
        // A request that could not be parsed does not enter the log, so tests that count requests
        // see complete ones only.
        QCOMPARE(panel.requestCount(), 0);
        // Still serving.
        panel.setReply("GET", "/alive", FakePanelReply::success());
        QCOMPARE(fetch(panel.url("/alive")).object().value("msg").toString(), QString("success"));
    }

    void heldRepliesWaitForRelease() {
        panel.setReply("GET", "/held", FakePanelReply::success("late").withHold());
        QString result;
        NetworkHandler::getDirectInstance()
            ->request()
            .url(panel.url("/held"))
            .getAsync(
                this, [&](QJsonDocument doc) { result = doc.object().value("data").toString(); }, nullptr);
        // The request has to be in before the wait below means anything; without this, an empty
        // result could just mean that nothing had been sent yet.
        QVERIFY(panel.waitForRequestCount(1));
        // Gives a reply that was wrongly let go the time to arrive before the checks that it is
        // still held.
        QTest::qWait(100);
        QCOMPARE(panel.heldCount(), 1);
        QVERIFY(result.isEmpty());
        panel.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(result, QString("late"), waitMs(10000));
    }

    void droppedConnectionIsATransportError() {
        panel.setReply("GET", "/drop", FakePanelReply::drop());
        try {
            fetch(panel.url("/drop"));
            QFAIL("no error");
        } catch (const NetworkError& error) {
            // Zero stands for no HTTP status: the connection went away before a status line came,
            // which sets this apart from an error reply of the panel.
            QCOMPARE(error.httpStatusCode(), 0);
            QVERIFY(error.isConnectionError());
        }
    }

    // The URLs come from the build's own configuration, so the rows follow whatever panel and
    // version file it names.
    void seamRoutesProductionUrls_data() {
        QTest::addColumn<QString>("productionUrl");
        QTest::newRow("panel") << QString::fromUtf8(BuildConfig::PanelBaseUrl) + "/v1/public/user/info?x=1";
        QTest::newRow("version file") << QString::fromUtf8(BuildConfig::VersionFileUrl);
    }

    void seamRoutesProductionUrls() {
        QFETCH(QString, productionUrl);
        PanelSeam seam(panel);
        const QUrl url(productionUrl);
        // The route is the path alone; the "?x=1" of the first row plays no part in finding the
        // reply but must be back in originalUrl.
        panel.setReply("GET", url.path(), FakePanelReply::success());
        QCOMPARE(fetch(url).object().value("msg").toString(), QString("success"));
        QCOMPARE(panel.requestCount("GET", url.path()), 1);
        QCOMPARE(panel.lastRequest().originalUrl, url);
        // The header that carries the original URL is an aid of the seam and must not show among
        // the request's own headers.
        QVERIFY(!panel.lastRequest().hasHeader(FakePanel::OriginalUrlHeader));

        // Other origins pass untouched.
        FakePanel other;
        // A second panel has a port of its own and so another origin; the request must reach it,
        // and the first panel's count must stay at 1.
        QVERIFY(other.listen());
        other.setReply("GET", "/direct", FakePanelReply::success());
        fetch(other.url("/direct"));
        QCOMPARE(other.requestCount(), 1);
        QCOMPARE(panel.requestCount(), 1);
    }

    void seamIsRemovedAfterwards() {
        {
            // The seam lives for this block only; its destructor has to take its manager out of
            // the shared NetworkHandler, or later tests would still be rerouted.
            PanelSeam seam(panel);
            QCOMPARE(NetworkHandler::getDirectInstance()->accessManager(), seam.manager());
        }
        // The cast gives null for a manager of another type and also for none, so either state
        // after the seam passes.
        QVERIFY(
            !qobject_cast<PanelRoutingAccessManager*>(NetworkHandler::getDirectInstance()->accessManager()));
    }

    void recorderKeepsOrderAndArguments() {
        Emitter emitter;
        SignalRecorder recorder(&emitter);
        emit emitter.progress(1, "one");
        emit emitter.started();
        emit emitter.failed("boom");
        emit emitter.progress(2, "two");
        // This emits objectNameChanged while the recorder is connected, so it would appear in
        // names() below if it were recorded.
        emitter.setObjectName("ignored"); // QObject's own signals are not recorded
        QCOMPARE(recorder.names(), (QStringList{"progress", "started", "failed", "progress"}));
        QCOMPARE(recorder.count("progress"), 2);
        // The index counts emissions of that signal from 0: 1 is the second "progress", although
        // it was the fourth emission overall.
        QCOMPARE(recorder.arguments("progress", 1), (QVariantList{2, QString("two")}));
        QCOMPARE(recorder.lastArguments("failed"), (QVariantList{QString("boom")}));
        // Signatures are kept in Qt's normalized form, where `const QString&` becomes `QString`.
        QCOMPARE(recorder.emissions().first().signature, QByteArray("progress(int,QString)"));
        recorder.clear();
        // Fired from the event loop after clear(), so waitFor() has to wait for a new emission and
        // cannot be satisfied by the "started" from before.
        QTimer::singleShot(10, &emitter, &Emitter::started);
        QVERIFY(recorder.waitFor("started"));
    }

    // Beside busy loops the thread waits its turn for every tick, and waits long: that is the machine's
    // doing, and so is the time a host takes the machine's processor (a virtual machine's steal time: the
    // thread is neither queued nor at work then). Work of its own, on the CPU or asleep in a call, counts
    // in full however loaded the machine.
    void stallProbeCountsOnlyTheThreadsOwnPart_data() {
        // The bounds are for the thread's own part, blockMs less stolenMs, with room on both
        // sides: 300 ms asleep with 200 taken by the host leaves 100, which must fall within 50 to
        // 200.
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<bool>("asleep");
        QTest::addColumn<int>("stolenMs");
        QTest::addColumn<qint64>("least");
        QTest::addColumn<qint64>("most");
        QTest::newRow("work within the bound") << 60 << false << 0 << qint64(0) << qint64(100);
        QTest::newRow("300 ms of work") << 300 << false << 0 << qint64(250) << qint64(400);
        QTest::newRow("300 ms asleep") << 300 << true << 0 << qint64(250) << qint64(400);
        QTest::newRow("300 ms the host took") << 300 << true << 300 << qint64(0) << qint64(100);
        QTest::newRow("300 ms asleep, 200 of them the host's") << 300 << true << 200 << qint64(50) << qint64(200);
    }
    void stallProbeCountsOnlyTheThreadsOwnPart() {
        QFETCH(int, blockMs);
        QFETCH(bool, asleep);
        QFETCH(int, stolenMs);
        QFETCH(qint64, least);
        QFETCH(qint64, most);
        // The played steal time is shared by the whole process. The guard puts it back also when a
        // failed check returns early, so it cannot leak into later rows.
        const qint64 playedBefore = MachineShare::playedStolenNs();
        const auto restore = qScopeGuard([&] { MachineShare::playedStolenNs() = playedBefore; });
        // Four loops share this thread's core with it: a longer wait for each turn than twice as many loops
        // as cores would give, and the other cores stay free for the tests beside.
        const BusyCore load(4);
        MachineShare host;
        MachineShare::Reading before;
        host.read(before);
        StallProbe probe;
        // Ticks must be running before the block, so that there is one for the block to delay.
        QTRY_VERIFY_WITH_TIMEOUT(probe.ticks() >= 3, 30000);
        // Added after the first ticks and before the block, so that the played time falls into the
        // same interval as the late tick.
        MachineShare::playedStolenNs() += qint64(stolenMs) * 1000000;
        if (asleep) {
            QThread::msleep(ulong(blockMs));
        } else {
            work(qint64(blockMs) * 1000);
        }
        // The loop does not turn during the block, so this is still the count from before the late
        // tick; three more make sure that the probe has seen it.
        const int ticks = probe.ticks();
        QTRY_VERIFY_WITH_TIMEOUT(probe.ticks() >= ticks + 3, 30000);
        const qint64 worst = probe.worstLateMs();
        // What a real host took meanwhile may come off the thread's own part too, also while it slept: the
        // kernel does not tell when the host took it.
        MachineShare::Reading after;
        host.read(after);
        // Takes the played part off again and leaves what a real host took. With 200 ms played and
        // 220 measured, 20 remain, and a lower bound of 50 drops to 30; the upper bound stays as
        // it is.
        const qint64 hostMs =
            std::max<qint64>(0, MachineShare::stolenBetweenNs(before, after) / 1000000 - stolenMs);
        QVERIFY2(worst >= least - hostMs && worst <= most,
                 qPrintable(probe.report() + QStringLiteral("; the host took %1 ms").arg(hostMs)));
    }

    // The longest CPU stretch between two turns of the loop, beside loops busy on the thread's core: short
    // work at each turn and a sleep in a call (as a render waiting on the rasteriser's threads and the X
    // server, which a loaded machine holds up) stay small; work that keeps the loop from turning counts in
    // full, also when it is made of many small calls that each deliver an event.
    void loopCpuProbeCountsWorkWithoutATurn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("least");
        QTest::addColumn<qint64>("most");
        // The 30 turns add up to 150 ms of work, well past the bound of 40: a probe that summed
        // over turns instead of taking the longest stretch would fail here.
        QTest::newRow("5 ms of work at each of 30 turns") << "turns" << qint64(0) << qint64(40);
        QTest::newRow("300 ms asleep in a call") << "asleep" << qint64(0) << qint64(40);
        QTest::newRow("300 ms of work") << "work" << qint64(300) << qint64(400);
        QTest::newRow("300 ms of work in 3000 sent events") << "sent" << qint64(300) << qint64(400);
    }
    void loopCpuProbeCountsWorkWithoutATurn() {
        QFETCH(QString, kind);
        QFETCH(qint64, least);
        QFETCH(qint64, most);
        const BusyCore load(4);
        LoopCpuProbe probe;
        int turns = 0;
        QTimer tick;
        tick.setInterval(16);
        connect(&tick, &QTimer::timeout, this, [&] {
            // This kind works at every turn; the others block once, at the first turn, and leave
            // the remaining turns idle.
            if (kind == QLatin1String("turns")) {
                work(5000);
            } else if (turns == 0 && kind == QLatin1String("asleep")) {
                QThread::msleep(300);
            } else if (turns == 0 && kind == QLatin1String("work")) {
                work(300000);
            } else if (turns == 0) {
                QObject receiver;
                for (int i = 0; i < 3000; ++i) {
                    work(100);
                    QEvent event(QEvent::User);
                    // sendEvent() calls the receiver directly and does not go back to the loop, so
                    // 3000 pieces of 100 µs are one stretch of 300 ms.
                    QCoreApplication::sendEvent(&receiver, &event);
                }
            }
            ++turns;
        });
        tick.start();
        // Thirty ticks of 16 ms take about half a second on an idle core; the long limit is for
        // the busy loops beside.
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 30, 60000);
        tick.stop();
        const qint64 longest = probe.longestMs();
        QVERIFY2(longest >= least && longest <= most, qPrintable(probe.report()));
    }

    // A test function that failed shows what its capture held, which would be lost otherwise; one that
    // passed keeps it to itself. The row runs again in a process of its own, as that test.
    void logCaptureShownWhenTheTestFails_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("failing") << true;
        QTest::newRow("passing") << false;
    }

    void logCaptureShownWhenTheTestFails() {
        QFETCH(bool, fails);
        static const char* const probe = "TERVO_LOG_CAPTURE_PROBE";
        // The variable marks the inner run, which does only the logging and the pass or failure
        // under test. Without this branch each run would start another one.
        if (qEnvironmentVariableIsSet(probe)) {
            LogCapture log;
            qDebug("a line only the capture saw");
            // A failed check returns from the function here, while the capture still holds the
            // line.
            QVERIFY(!fails);
            return;
        }
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(probe), QStringLiteral("1"));
        run.setProcessEnvironment(environment);
        // Both channels in one, so that the line is found whether it was written to standard
        // output or standard error.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // "function:row" makes QtTest run this single row in the new process.
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("logCaptureShownWhenTheTestFails:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(run.waitForFinished(waitMs(60000)));
        const QByteArray output = run.readAll();
        // QtTest's exit code is the number of failed tests: 1 for the one failing row, 0 when it
        // passes.
        QCOMPARE(run.exitCode(), fails ? 1 : 0);
        QVERIFY2(output.contains("a line only the capture saw") == fails, output.constData());
    }

    void tempEnvironmentIsFreshAndRestored() {
        // Both names become part of the paths that Qt builds, so they are set before the first
        // path is read and stay the same inside and outside the block.
        QCoreApplication::setOrganizationName("tervo");
        QCoreApplication::setApplicationName("tervo");
        const QByteArray outerHome = qgetenv("HOME");
        const QString outerSettings = TempEnvironment::settingsFilePath();
        {
            TempEnvironment env;
            QVERIFY(env.isValid());
            QCOMPARE(QString::fromLocal8Bit(qgetenv("HOME")), env.home());
            QVERIFY(TempEnvironment::appDataDir().startsWith(env.dataHome() + "/"));
            QVERIFY(TempEnvironment::settingsFilePath().startsWith(env.configHome() + "/"));
            SettingsFile& settings = AppSettings::create();
            settings.setValue("Probe/value", 1);
            // The check for the file waits for settleDisk(); a value that was set need not be on
            // disk yet.
            settleDisk();
            QVERIFY(QFile::exists(TempEnvironment::settingsFilePath()));
            QVERIFY(QDir(ensureAppDataDir()).exists());
        }
        QCOMPARE(qgetenv("HOME"), outerHome);
        QCOMPARE(TempEnvironment::settingsFilePath(), outerSettings);
        // The settings are opened again at the outer path: a copy left in memory from the
        // temporary folder would still hold the value.
        QVERIFY(!AppSettings::create().contains("Probe/value"));
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSupport)
#include "tst_testsupport.moc"
