// What the user did reaches the disk at any end of the run: a termination signal, exit() (as Qt's X11 plugin
// ends the program when the X server goes away) and a quit while another launch waits for the instance lock.
// Each run is this program again, as a child, with every wait for the disk made long as on a busy disk: a
// setting changed just before the end is still on the way to the file when the end comes.
#include "disksyncs.h"
#include "settingsFile.h"
#include "startup.h"
#include "subscription.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* const ModeVariable = "TERVO_RUNEND_MODE";
const char* const FolderVariable = "TERVO_RUNEND_FOLDER";
const QByteArray Value = "set-just-before-the-end";
// Long beside the time a signal takes to arrive, short beside the test's limit.
constexpr int kSyncDelayMs = 1500;

QString settingsPath(const QString& folder) {
    return folder + QStringLiteral("/settings.ini");
}

QString lockPath(const QString& folder) {
    return folder + QStringLiteral("/instance.lock");
}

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

// The test's event loop may have taken in the child's end already.
bool ended(QProcess& child) {
    return child.state() == QProcess::NotRunning || child.waitForFinished(120000);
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

class TestRunEnd : public QObject {
    Q_OBJECT

    // Starts the child in `mode` and waits until it has changed the setting.
    void startChild(QProcess& child, const QString& folder, const char* mode) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ModeVariable), QString::fromLatin1(mode));
        environment.insert(QString::fromLatin1(FolderVariable), folder);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 60000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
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
    if (!mode.isEmpty())
        return runChild(argc, argv, mode);
    QCoreApplication app(argc, argv);
    TestRunEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runend.moc"
