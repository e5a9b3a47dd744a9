// The single-instance guard between real processes of the built app.
#include "sanitizer.h"
#include "startup.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A duplicate launch waits on the instance for 250 ms to connect and 250 ms to write at most, and on
// nothing else: a probe that waits on an unresponsive instance for a socket's usual time-out fails. The
// app logs what its probe waited, less its time in a loaded machine's run queue.
constexpr qint64 kProbeBoundMs = 250 + 250;
// Only catches a hang.
constexpr int kHangMs = waitMs(60000);

const QByteArray kEventLoop = "[Main] Entering event loop";
const QByteArray kDuplicate = "[Main] Existing app instance found; exiting duplicate";
const QByteArray kNoServer = "[Main] Failed to create single-instance server:";

// What a launch's probe waited, as it logs it; -1 when it logged none.
qint64 probeWaitedMs(const QByteArray& output) {
    static const QRegularExpression logged(
        QStringLiteral("\\[Main\\] Single-instance probe: [a-z ]+ after waiting (\\d+) ms"));
    const QRegularExpressionMatch match = logged.match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The CPU time of every child collected so far.
qint64 collectedChildrenCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// The CPU time a running process has used so far; -1 when it is gone.
qint64 processCpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // From the state on (the command's name before it may hold spaces): user and system time are the 12th
    // and 13th fields there, in clock ticks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// How a duplicate launch ended.
struct Ended {
    int code = -2; // -2: it did not exit normally within the hang limit
    qint64 cpuMs = -1;
    qint64 probeWaitedMs = -1;

    QString report() const {
        return QStringLiteral("exit code %1, %2 ms of CPU, its probe waited %3 ms")
            .arg(code)
            .arg(cpuMs)
            .arg(probeWaitedMs);
    }
};

struct App {
    std::unique_ptr<QProcess> process;
    QByteArray output;

    bool waitFor(const QByteArray& text, int timeoutMs = kHangMs) {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(text) && timer.elapsed() < timeoutMs) {
            if (process->state() == QProcess::NotRunning)
                break;
            process->waitForReadyRead(100);
            output += process->readAll();
        }
        output += process->readAll();
        return output.contains(text);
    }
    // Reads what arrived so far without waiting.
    void drain() {
        process->waitForReadyRead(50);
        output += process->readAll();
    }
    bool running() const { return process->state() == QProcess::Running; }
};

// QML warnings of a load, less those that only say a back end is not published or not filled in yet:
// the window refers to members that some back ends do not have so far. A warning of any other kind
// still fails the load.
QByteArray unexpectedQmlWarnings(const QByteArray& output) {
    static const QRegularExpression unpublished(QStringLiteral(
        "ReferenceError: (auth|service|subscription|subscribeHandler|store|ticket|announcement|"
        "versionChecker|qrCode|trayHandler) is not defined"));
    // Handlers for signals of the announcement back end, which so far is only its frame.
    static const QRegularExpression unbuiltSignal(
        QStringLiteral("QML Connections: Detected function \"onPopupAnnouncementsChanged\""));
    const bool backEndMissing = unpublished.match(QString::fromUtf8(output)).hasMatch();
    QByteArray unexpected;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.contains("[QML Warning]"))
            continue;
        const QString text = QString::fromUtf8(line);
        if (unpublished.match(text).hasMatch() || unbuiltSignal.match(text).hasMatch())
            continue;
        // A Connections object whose target is an unpublished back end falls back to its parent.
        if (backEndMissing && text.contains(QStringLiteral("QML Connections: Detected function")))
            continue;
        unexpected += line + '\n';
    }
    return unexpected;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void duplicateHandsOverAndExits();
    void duplicateExitsWhileFirstIsStopped();
    void tunEnabledRunsBeside();
    void staleNameFromCrashIsReclaimed();
    void busyInstanceKeepsItsName();
    void guardIsPerUser_data();
    void guardIsPerUser();
    void otherUserTookTheNames_data();
    void otherUserTookTheNames();
    void twoLaunchesAtOnceLeaveOne_data();
    void twoLaunchesAtOnceLeaveOne();

private:
    App& launch(const QStringList& arguments = {});
    // Runs a launch that is to hand over to its end.
    Ended runDuplicate(App& app);
    // The app's settings file, as the app names it.
    QString settingsPath() const;

    QString m_program;
    quint16 m_panelPort = 0;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::vector<std::unique_ptr<App>> m_apps;
};

void TestSingleInstance::initTestCase() {
    const QString buildDir = qEnvironmentVariable("TERVO_BUILD_DIR");
    QVERIFY2(!buildDir.isEmpty(), "TERVO_BUILD_DIR is not set");
    m_program = buildDir + QStringLiteral("/src/tervo");
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    // A loopback port with nothing behind it (the test build's switch sends the app's panel requests
    // there), so a panel running on the build's own port plays no part.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    m_panelPort = probe.serverPort();
}

void TestSingleInstance::init() {
    // The guard's socket lives in the runtime (else the temporary) folder: one per case keeps the cases
    // apart.
    m_tmp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/si-XXXXXX"));
    QVERIFY(m_tmp->isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_tmp->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tmp->filePath(QStringLiteral("config"))));
}

void TestSingleInstance::cleanup() {
    for (auto& app : m_apps) {
        if (!app->running())
            continue;
        ::kill(static_cast<pid_t>(app->process->processId()), SIGCONT);
        app->process->kill();
        app->process->waitForFinished(kHangMs);
    }
    m_apps.clear();
    m_tmp.reset();
}

App& TestSingleInstance::launch(const QStringList& arguments) {
    auto app = std::make_unique<App>();
    app->process = std::make_unique<QProcess>();
    app->process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERVO_TEST_PANEL_PORT"), QString::number(m_panelPort));
    app->process->setProcessEnvironment(environment);
    app->process->start(m_program, arguments);
    app->process->waitForStarted(kHangMs);
    m_apps.push_back(std::move(app));
    return *m_apps.back();
}

Ended TestSingleInstance::runDuplicate(App& app) {
    // Only this launch ends meanwhile: the children collected are it.
    const bool running = app.running();
    const qint64 cpuBefore = collectedChildrenCpuMs();
    const bool finished = !running || app.process->waitForFinished(kHangMs);
    app.output += app.process->readAll();
    Ended ended;
    ended.probeWaitedMs = probeWaitedMs(app.output);
    if (!finished || app.process->exitStatus() != QProcess::NormalExit)
        return ended;
    ended.code = app.process->exitCode();
    if (running)
        ended.cpuMs = collectedChildrenCpuMs() - cpuBefore;
    return ended;
}

QString TestSingleInstance::settingsPath() const {
    return m_tmp->filePath(QStringLiteral("config/%1/%2.ini")
                               .arg(QLatin1String(kAppOrganization), QLatin1String(kAppName)));
}

void TestSingleInstance::duplicateHandsOverAndExits() {
    App& first = launch();
    QVERIFY2(first.waitFor(kEventLoop), first.output.constData());
    const qint64 startUpCpuMs = processCpuMs(first.process->processId());
    QVERIFY2(first.output.contains("[Main] QML module loaded, root objects: 1"), first.output.constData());
    QVERIFY2(unexpectedQmlWarnings(first.output).isEmpty(), first.output.constData());

    App& second = launch();
    const Ended duplicate = runDuplicate(second);
    QVERIFY2(duplicate.code == 0, qPrintable(duplicate.report() + QLatin1Char('\n') + second.output));
    QVERIFY2(second.output.contains(kDuplicate), second.output.constData());
    QVERIFY2(!second.output.contains("[Main] Creating QML engine"), second.output.constData());
    // It waited on nothing, and did a small part of a start-up's work.
    QVERIFY2(duplicate.probeWaitedMs >= 0 && duplicate.probeWaitedMs < kProbeBoundMs,
             qPrintable(duplicate.report() + QLatin1Char('\n') + second.output));
    QVERIFY2(duplicate.cpuMs < startUpCpuMs,
             qPrintable(duplicate.report() + QStringLiteral("; a start-up took %1 ms").arg(startUpCpuMs)));

    first.drain();
    QVERIFY(first.running());
    QVERIFY(!first.output.contains(kNoServer));
}

// Stopped in the middle of a save of its settings, the instance holds their lock (held here for it): the
// duplicate waits on neither the instance nor that lock.
void TestSingleInstance::duplicateExitsWhileFirstIsStopped() {
    App& first = launch();
    QVERIFY2(first.waitFor(kEventLoop), first.output.constData());
    const qint64 startUpCpuMs = processCpuMs(first.process->processId());
    QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).path()));
    QLockFile saving(settingsPath() + QStringLiteral(".lock"));
    QVERIFY(saving.tryLock(kHangMs));
    const auto pid = static_cast<pid_t>(first.process->processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);

    App& second = launch();
    const Ended duplicate = runDuplicate(second);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY2(duplicate.code == 0, qPrintable(duplicate.report() + QLatin1Char('\n') + second.output));
    QVERIFY2(second.output.contains(kDuplicate), second.output.constData());
    QVERIFY2(duplicate.probeWaitedMs >= 0 && duplicate.probeWaitedMs < kProbeBoundMs,
             qPrintable(duplicate.report() + QLatin1Char('\n') + second.output));
    QVERIFY2(duplicate.cpuMs < startUpCpuMs,
             qPrintable(duplicate.report() + QStringLiteral("; a start-up took %1 ms").arg(startUpCpuMs)));
    QVERIFY(first.running());
}

void TestSingleInstance::tunEnabledRunsBeside() {
    App& first = launch();
    QVERIFY2(first.waitFor(kEventLoop), first.output.constData());

    App& relaunched = launch({QStringLiteral("--tun-enabled")});
    QVERIFY2(relaunched.waitFor(kEventLoop), relaunched.output.constData());
    QVERIFY(relaunched.running());
    QVERIFY(!relaunched.output.contains(kDuplicate));
    QVERIFY(!relaunched.output.contains(kNoServer));

    // It took no guard: the first still owns the name and answers a later launch.
    App& third = launch();
    QCOMPARE(runDuplicate(third).code, 0);
    QVERIFY(first.running());
    QVERIFY(relaunched.running());
}

void TestSingleInstance::staleNameFromCrashIsReclaimed() {
    App& crashed = launch();
    QVERIFY2(crashed.waitFor(kEventLoop), crashed.output.constData());
    crashed.process->kill();
    QVERIFY(crashed.process->waitForFinished(kHangMs));
    const QString socketPath =
        m_tmp->filePath(guardNameFor(QString::fromLatin1(kAppPackage), QString::fromLatin1(kAppName)));
    QVERIFY2(QFileInfo::exists(socketPath), "the crash should leave the socket file behind");

    App& next = launch();
    QVERIFY2(next.waitFor(kEventLoop), next.output.constData());
    QVERIFY2(!next.output.contains(kNoServer), next.output.constData());

    App& duplicate = launch();
    QCOMPARE(runDuplicate(duplicate).code, 0);
    QVERIFY(next.running());
}

void TestSingleInstance::busyInstanceKeepsItsName() {
    // An instance that is alive but does not accept: its listen queue is full, so a connect fails at once.
    const QString name =
        guardServerPath(guardNameFor(QString::fromLatin1(kAppPackage), QString::fromLatin1(kAppName)));
    QLocalServer busy;
    busy.setListenBacklogSize(1);
    QVERIFY(busy.listen(name));
    std::vector<int> queued;
    const QByteArray path = QFile::encodeName(busy.fullServerName());
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    QVERIFY(queued.size() < 64);

    App& second = launch();
    const bool started = second.waitFor(kEventLoop);
    for (const int fd : queued)
        ::close(fd);
    QVERIFY2(started, second.output.constData());
    QVERIFY2(second.output.contains(kNoServer), second.output.constData());
    // The second runs unguarded; the busy instance's name must survive.
    QVERIFY(QFileInfo::exists(busy.fullServerName()));
    QVERIFY(busy.isListening());
}

void TestSingleInstance::guardIsPerUser_data() {
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("in the runtime folder") << true;
    QTest::newRow("in the temporary folder, with the user id") << false;
}

// The socket is this user's, and a listener on the name that all users once shared is no instance.
void TestSingleInstance::guardIsPerUser() {
    QFETCH(bool, runtimeFolder);
    const QString name = guardNameFor(QString::fromLatin1(kAppPackage), QString::fromLatin1(kAppName));
    const QString runtimeDir = m_tmp->filePath(QStringLiteral("runtime"));
    QVERIFY(
        QDir().mkdir(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    if (runtimeFolder)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QLocalServer shared;
    QVERIFY(shared.listen(m_tmp->filePath(name)));

    App& first = launch();
    QVERIFY2(first.waitFor(kEventLoop), first.output.constData());
    QVERIFY2(!first.output.contains(kDuplicate), first.output.constData());
    QVERIFY2(!first.output.contains(kNoServer), first.output.constData());
    const QString folder = runtimeFolder ? runtimeDir
                                         : m_tmp->filePath(QStringLiteral("tervo-runtime-%1").arg(::getuid()));
    const QString expected = folder + QLatin1Char('/') + name;
    QVERIFY2(QFileInfo::exists(expected), qPrintable(expected));
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(!shared.waitForNewConnection(100));

    App& second = launch();
    QCOMPARE(runDuplicate(second).code, 0);
    QVERIFY2(second.output.contains(kDuplicate), second.output.constData());
    QVERIFY(!shared.waitForNewConnection(100));
}

// Another user was first in the shared temporary folder: under the name of the app's folder (a folder
// of theirs with a listener in it, a link to one, a file), and listening on the names that the guard
// once used there. The app takes a folder of its own, tells those listeners nothing, and its guard
// holds: a second launch hands over to it. Needs root, to be that other user.
void TestSingleInstance::otherUserTookTheNames_data() {
    QTest::addColumn<QString>("squat");
    QTest::newRow("their folder, with a listener") << "folder";
    QTest::newRow("a link to their folder") << "link";
    QTest::newRow("their file") << "file";
}

void TestSingleInstance::otherUserTookTheNames() {
    QFETCH(QString, squat);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    qunsetenv("XDG_RUNTIME_DIR");
    // A shared temporary folder, as /tmp is.
    const QString shared = m_tmp->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chmod(QFile::encodeName(m_tmp->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    qputenv("TMPDIR", QFile::encodeName(shared));
    const QString name = guardNameFor(QString::fromLatin1(kAppPackage), QString::fromLatin1(kAppName));
    const QByteArray folder = QFile::encodeName(shared + QStringLiteral("/tervo-runtime-%1").arg(::getuid()));
    const QByteArray theirs = QFile::encodeName(shared + QStringLiteral("/theirs"));
    const QByteArray kind = squat.toLatin1();
    const QByteArray paths[] = {QFile::encodeName(shared + QLatin1Char('/') + name),
                                QFile::encodeName(shared + QLatin1Char('/') + name + QLatin1Char('-') +
                                                  QString::number(::getuid())),
                                (kind == "folder" ? folder : theirs) + '/' + QFile::encodeName(name)};

    int ready[2];
    int heard[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(heard), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only system calls here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        bool made = false;
        if (kind == "folder")
            made = ::mkdir(folder.constData(), 0777) == 0 && ::chmod(folder.constData(), 0777) == 0;
        else if (kind == "link")
            made = ::mkdir(theirs.constData(), 0777) == 0 && ::chmod(theirs.constData(), 0777) == 0 &&
                   ::symlink(theirs.constData(), folder.constData()) == 0;
        else
            made = ::close(::open(folder.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666)) == 0;
        if (!made)
            ::_exit(2);
        const int count = kind == "file" ? 2 : 3;
        int listeners[3];
        for (int i = 0; i < count; ++i) {
            listeners[i] = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            qstrncpy(addr.sun_path, paths[i].constData(), sizeof(addr.sun_path));
            if (::bind(listeners[i], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::listen(listeners[i], 8) != 0)
                ::_exit(3);
        }
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            pollfd fds[3] = {};
            for (int i = 0; i < count; ++i)
                fds[i] = {listeners[i], POLLIN, 0};
            if (::poll(fds, nfds_t(count), -1) <= 0)
                continue;
            for (int i = 0; i < count; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const int connection = ::accept(listeners[i], nullptr, nullptr);
                (void)!::write(heard[1], "c", 1);
                char buffer[64];
                pollfd in{connection, POLLIN, 0};
                if (::poll(&in, 1, 2000) > 0 && ::read(connection, buffer, sizeof buffer) > 0)
                    (void)!::write(heard[1], "m", 1);
                ::close(connection);
            }
        }
    }
    ::close(ready[1]);
    ::close(heard[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;

    App* first = listening ? &launch() : nullptr;
    const bool started = first && first->waitFor(kEventLoop);
    App* second = started ? &launch() : nullptr;
    const int secondCode = second ? runDuplicate(*second).code : -1;
    const QString ownSocket = guardServerPath(name);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QByteArray told;
    while (::read(heard[0], &byte, 1) == 1)
        told += byte;
    ::close(ready[0]);
    ::close(heard[0]);
    QVERIFY2(listening, "the other user's names were not made");
    QVERIFY2(started, first->output.constData());
    QVERIFY2(!first->output.contains(kDuplicate), first->output.constData());
    QVERIFY2(!first->output.contains(kNoServer), first->output.constData());
    QCOMPARE(secondCode, 0);
    QVERIFY2(second->output.contains(kDuplicate), second->output.constData());
    QVERIFY2(first->waitFor("[Main] Another instance asked to show the window"), first->output.constData());
    QVERIFY(first->running());
    QVERIFY2(!told.contains('m'), told.constData());
    // The app's own folder: owner-only, another name than the one taken.
    const QFileInfo ownFolder(QFileInfo(ownSocket).path());
    QVERIFY2(QFileInfo::exists(ownSocket), qPrintable(ownSocket));
    QVERIFY(ownFolder.isDir() && !ownFolder.isSymLink());
    QCOMPARE(ownFolder.ownerId(), ::getuid());
    QCOMPARE(ownFolder.permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(ownFolder.absoluteFilePath() != QFile::decodeName(folder));
}

// Two launches at the same instant: both could find no instance before either listens (a pause in the
// test build holds each there), yet one hands over to the other and exits.
void TestSingleInstance::twoLaunchesAtOnceLeaveOne_data() {
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("in the runtime folder") << true;
    QTest::newRow("in the temporary folder") << false;
}

void TestSingleInstance::twoLaunchesAtOnceLeaveOne() {
    QFETCH(bool, runtimeFolder);
    if (!runtimeFolder)
        qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TERVO_TEST_GUARD_PAUSE_MS", "1500");
    App& a = launch();
    App& b = launch();
    qunsetenv("TERVO_TEST_GUARD_PAUSE_MS");
    QTRY_VERIFY_WITH_TIMEOUT(!a.running() || !b.running(), kHangMs);
    App& gone = a.running() ? b : a;
    App& kept = a.running() ? a : b;
    QCOMPARE(runDuplicate(gone).code, 0);
    QVERIFY2(gone.output.contains(kDuplicate), gone.output.constData());
    QVERIFY2(kept.waitFor(kEventLoop), kept.output.constData());
    QVERIFY2(!kept.output.contains(kNoServer), kept.output.constData());
    QVERIFY2(kept.waitFor("[Main] Another instance asked to show the window"), kept.output.constData());

    // It still owns the name: a later launch hands over too.
    App& third = launch();
    QCOMPARE(runDuplicate(third).code, 0);
    QVERIFY2(third.output.contains(kDuplicate), third.output.constData());
    QVERIFY(kept.running());
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
