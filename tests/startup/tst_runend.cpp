// What the user did reaches the disk at any end of the run: a termination signal, exit(), the X server gone
// while the window draws (a sign-in's save queued for the keychain too), and a quit while another launch
// waits for the instance lock. Each run is this
// program again, as a child, with every wait for the disk made long as on a busy disk: a setting changed
// just before the end is still on the way to the file when the end comes.
#include "credentialStore.h"
#include "diskWriter.h"
#include "disksyncs.h"
#include "sanitizer.h"
#include "settingsFile.h"
#include "startup.h"
#include "subscription.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* const ModeVariable = "TERVO_RUNEND_MODE";
const char* const FolderVariable = "TERVO_RUNEND_FOLDER";
const char* const KeychainVariable = "TERVO_RUNEND_KEYCHAIN";
const QByteArray Value = "set-just-before-the-end";
// Long beside the time a signal takes to arrive, short beside the test's limit.
constexpr int kSyncDelayMs = 1500;

QString settingsPath(const QString& folder) {
    return folder + QStringLiteral("/settings.ini");
}

QString lockPath(const QString& folder) {
    return folder + QStringLiteral("/instance.lock");
}

// Where the child's keychain puts what it saved.
QString keychainPath(const QString& folder) {
    return folder + QStringLiteral("/keychain-saved");
}

// The keychain of a run that ends: a save answers only once the X server is gone (its socket with it), so
// while the end writes to the disk, then takes a moment, as a keyring's change on a busy disk does; a silent
// one never answers. A call given up at the end fails.
class EndingKeychain : public CredentialStore {
public:
    EndingKeychain(QString folder, bool silent)
        : m_folder(std::move(folder))
        , m_silent(silent) {}

protected:
    Status readEntry(const QString&, QString*) override { return Status::NotFound; }
    Status removeEntry(const QString&) override { return Status::Ok; }
    Status writeEntry(const QString&, const QString& value) override {
        QEventLoop loop;
        QTimer poll;
        const QString server = QStringLiteral("/tmp/.X11-unix/X") + qEnvironmentVariable("DISPLAY").mid(1);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if ((!m_silent && !QFile::exists(server)) || QThread::currentThread()->isInterruptionRequested())
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        if (QThread::currentThread()->isInterruptionRequested())
            return Status::Failed;
        QThread::msleep(300);
        QFile file(keychainPath(m_folder));
        return file.open(QIODevice::WriteOnly) && file.write(value.toUtf8()) == value.size() ? Status::Ok
                                                                                          : Status::Failed;
    }

private:
    const QString m_folder;
    const bool m_silent;
};

// The child's data folder is under `folder` (its XDG_DATA_HOME).
QString databasePath(const QString& folder) {
    return folder + QStringLiteral("/tervo-runend/runend/db/app.db");
}

// A plan stored as the panel's reply stores it: the first use of the database and of what reads its rows
// comes after the writer has started.
void storePlan() {
    const QJsonObject node{{"type", "shadowsocks"}, {"tag", "node-1"},      {"server", "192.0.2.1"},
                           {"server_port", 8388},   {"method", "aes-128-gcm"}, {"password", "secret"}};
    SubscriptionHandler::getInstance()->addSubJson(QStringLiteral("plan"),
                                                   QJsonObject{{"outbounds", QJsonArray{node}}}, {});
    SubscriptionHandler::getInstance()->loadFromDatabase();
}

void sayReady() {
    std::puts("ready");
    std::fflush(stdout);
}

// What the user did just before the end: a setting changed, and with `store` a plan stored.
void changeSomething(bool store) {
    QCoreApplication::setOrganizationName(QStringLiteral("tervo-runend"));
    QCoreApplication::setApplicationName(QStringLiteral("runend"));
    DiskSyncs::setDelayMs(kSyncDelayMs);
    SettingsFile::at(settingsPath(qEnvironmentVariable(FolderVariable)))
        .setValue(QStringLiteral("Window/state"), QString::fromLatin1(Value));
    if (store)
        storePlan();
}

// The child: changes a setting as the window does, says so, and ends as `mode` says.
int runChild(int argc, char** argv, const QByteArray& mode) {
    QCoreApplication app(argc, argv);
    // Declared after the application object, as the app's own lock is.
    std::unique_ptr<InstanceLock> lock;
    if (mode == "lock")
        lock = std::make_unique<InstanceLock>(lockPath(qEnvironmentVariable(FolderVariable)));
    quitOnTerminationSignals(&app, [] { QCoreApplication::exit(0); });
    changeSomething(mode == "exit-store");
    sayReady();
    if (mode.startsWith("exit"))
        QTimer::singleShot(0, [] { std::exit(3); });
    else if (mode == "lock")
        return 0;
    return app.exec();
}

// A window of the threaded render loop on the X server of DISPLAY. With "display-render" a square turns on
// the render thread alone (an animator), and the GUI thread is held once the window has drawn: the render
// thread meets the lost connection first. With "display-gui" nothing moves after the first frame: Qt's
// plugin on the GUI thread meets it.
int runDisplayChild(int argc, char** argv, const QByteArray& mode) {
    QGuiApplication app(argc, argv);
    endRunWhenDisplayGoes();
    changeSomething(true);
    // A sign-in's save, queued for the keychain.
    CredentialStore::install(std::make_unique<EndingKeychain>(qEnvironmentVariable(FolderVariable),
                                                              qgetenv(KeychainVariable) == "silent"));
    CredentialStore::post(nullptr,
                          [](CredentialStore& store) { store.write(QStringLiteral("sessionToken"), "v"); });
    const bool renderThreadDraws = mode == "display-render";
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Rectangle {
            property bool turning
            width: 160; height: 160
            Rectangle {
                anchors.centerIn: parent; width: 80; height: 80; color: "steelblue"
                RotationAnimator on rotation {
                    from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: turning
                }
            }
        })",
                      QUrl());
    QQuickWindow window;
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"turning", renderThreadDraws}}));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        qWarning().noquote() << component.errorString();
        return 2;
    }
    item->setParentItem(window.contentItem());
    window.resize(160, 160);
    std::atomic<int> frames = 0;
    std::atomic<bool> held = false;
    std::atomic<int> framesWhileHeld = 0;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            ++frames;
            if (held && ++framesWhileHeld == 3)
                sayReady(); // from the render thread, which draws on its own
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [&, once = false]() mutable {
            if (!renderThreadDraws) {
                if (!std::exchange(once, true))
                    sayReady();
                return;
            }
            // The animator has reached the render thread once a few frames turned the square.
            if (frames < 5 || std::exchange(once, true))
                return;
            held = true;
            // Only a hang reaches this limit: the run ends while the GUI thread waits here.
            QSemaphore().tryAcquire(1, 600000);
        },
        Qt::QueuedConnection);
    window.show();
    return app.exec();
}

// The test's event loop may have taken in the child's end already.
bool ended(QProcess& child) {
    return child.state() == QProcess::NotRunning || child.waitForFinished(waitMs(120000));
}

bool fileHoldsValue(const QString& folder) {
    QFile file(settingsPath(folder));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(Value);
}

// The plan's row, read by another connection once the run has ended.
bool databaseHoldsPlan(const QString& folder) {
    const QString name = QStringLiteral("runend-check");
    bool found = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(databasePath(folder));
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(database);
        found = database.open() && query.exec(QStringLiteral("SELECT name FROM subscriptions")) && query.next() &&
                query.value(0).toString() == QLatin1String("plan");
    }
    QSqlDatabase::removeDatabase(name);
    return found;
}

} // namespace

// Every exit() of this program, the X libraries' and Qt's plugin's among them, comes here first: the child
// says on which thread, once its end has begun.
extern "C" [[noreturn]] void exit(int status) noexcept {
    const char* const line = ::gettid() == ::getpid() ? "exit() on the main thread\n" : "exit() on another thread\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, std::strlen(line));
    static const auto real = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_NEXT, "exit"));
    real(status);
    __builtin_unreachable();
}

class TestRunEnd : public QObject {
    Q_OBJECT

    // Starts the child in `mode` and waits until it has changed the setting.
    void startChild(QProcess& child, const QString& folder, const char* mode,
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
        environment.insert(QString::fromLatin1(ModeVariable), QString::fromLatin1(mode));
        environment.insert(QString::fromLatin1(FolderVariable), folder);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(waitMs(30000)));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, waitMs(60000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
    }

    // The child's own X server, which picks a free display and names it; empty when it did not start. Its
    // start can fail on a loaded machine (its keymap compiler, once in a few hundred): it is tried again.
    static QByteArray startServer(QProcess& server) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                  QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("320x240x24")});
            if (server.waitForStarted(30000) &&
                QTest::qWaitFor([&] { return server.canReadLine() || server.state() != QProcess::Running; },
                                120000) &&
                server.canReadLine())
                return server.readLine().trimmed();
            server.kill();
            server.waitForFinished(30000);
        }
        return {};
    }

    // The database was closed (its last checkpoint took the write-ahead log in), with the plan in it.
    void expectPlanStored(const QString& folder) {
        QVERIFY(!QFile::exists(databasePath(folder) + QStringLiteral("-wal")));
        QVERIFY2(databaseHoldsPlan(folder), "the plan stored just before the end is not in the database");
    }

private slots:
    void endKeepsTheLastChange_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGTERM") << QByteArray("signal") << SIGTERM << 0;
        QTest::newRow("SIGINT") << QByteArray("signal") << SIGINT << 0;
        QTest::newRow("SIGHUP") << QByteArray("signal") << SIGHUP << 0;
        QTest::newRow("exit()") << QByteArray("exit") << 0 << 3;
        // What the store's job uses (Qt's database layer, the reading of a plan's nodes) is made after the
        // writer started: at exit() it must still be there when the job runs.
        QTest::newRow("exit() with a plan's store queued") << QByteArray("exit-store") << 0 << 3;
    }
    void endKeepsTheLastChange() {
        QFETCH(QByteArray, mode);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess child;
        startChild(child, folder.path(), mode.constData());
        if (QTest::currentTestFailed())
            return;
        if (signalNumber != 0) {
            QVERIFY(::kill(pid_t(child.processId()), signalNumber) == 0);
            // A session's end may send SIGHUP right after SIGTERM: still one quit.
            if (signalNumber == SIGTERM)
                ::kill(pid_t(child.processId()), SIGHUP);
        }
        QVERIFY(ended(child));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);
        QVERIFY2(fileHoldsValue(folder.path()), "the change made just before the end is not in the file");
        if (mode == "exit-store")
            expectPlanStored(folder.path());
    }

    void displayLossEndsTheRunOnce_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("keychain");
        QTest::newRow("the render thread meets the loss")
            << QByteArray("display-render") << QByteArray("slow");
        QTest::newRow("the GUI thread meets the loss") << QByteArray("display-gui") << QByteArray("slow");
        QTest::newRow("the GUI thread meets the loss, the keychain silent")
            << QByteArray("display-gui") << QByteArray("silent");
    }
    // The X server goes while the window draws: the run ends once, by one thread, with what the user did on
    // the disk and the database closed, and the keychain's queued save made when the keychain answers
    // within the time a quit gives it (given up when it stays silent).
    void displayLossEndsTheRunOnce() {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, keychain);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess server;
        const QByteArray display = startServer(server);
        QVERIFY2(!display.isEmpty(), "Xvfb did not start");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("threaded"));
        environment.insert(QString::fromLatin1(KeychainVariable), QString::fromLatin1(keychain));
        QProcess child;
        startChild(child, folder.path(), mode.constData(), environment);
        if (QTest::currentTestFailed())
            return;
        server.terminate();
        QVERIFY(server.waitForFinished(60000));
        QVERIFY(ended(child));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        const QByteArray exits = child.readAllStandardOutput();
        QVERIFY2(!exits.contains("exit() on another thread"), exits.constData());
        QVERIFY2(exits.count("exit()") <= 1, exits.constData());
        QVERIFY2(fileHoldsValue(folder.path()), "the change made just before the end is not in the file");
        expectPlanStored(folder.path());
        QCOMPARE(QFile::exists(keychainPath(folder.path())), keychain == "slow");
    }

    // The next launch takes the lock only once this run's writes are in the file: what it reads is all of them.
    void instanceLockOutlastsTheWrites() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess child;
        startChild(child, folder.path(), "lock");
        if (QTest::currentTestFailed())
            return;
        const int fd = ::open(QFile::encodeName(lockPath(folder.path())).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(::flock(fd, LOCK_EX | LOCK_NB) == 0, 120000);
        const bool written = fileHoldsValue(folder.path());
        ::close(fd);
        QVERIFY(ended(child));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(written, "the lock was let go before the change was in the file");
    }
};

int main(int argc, char** argv) {
    const QByteArray mode = qgetenv(ModeVariable);
    if (mode.startsWith("display"))
        return runDisplayChild(argc, argv, mode);
    if (!mode.isEmpty())
        return runChild(argc, argv, mode);
    QCoreApplication app(argc, argv);
    TestRunEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runend.moc"
