// Runs inside a private D-Bus session with an unlocked gnome-keyring (see CMakeLists.txt).
#include "authHandler.h"
#include "credentialStore.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "logcapture.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "sanitizer.h"
#include "utils.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>

#include <signal.h>
#include <time.h>

namespace {

const char* const PhaseVariable = "TERVO_KEYCHAIN_QUIT_PHASE";
const QString kTestService = QStringLiteral("com.tervo.app.test");

// Runs `work` with the installed store on the store's thread and returns once it has run.
void onStore(const std::function<void(CredentialStore&)>& work) {
    auto ran = std::make_shared<QSemaphore>();
    CredentialStore::post(nullptr, [&work, ran](CredentialStore& store) {
        work(store);
        ran->release();
    });
    ran->acquire();
}

CredentialStore::Status readEntry(const QString& name, QString* value) {
    CredentialStore::Status status = CredentialStore::Status::Failed;
    onStore([&](CredentialStore& store) { status = store.read(name, value); });
    return status;
}

// The keyring daemon answering on the session bus.
qint64 keyringPid() {
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    return pid.isValid() ? qint64(pid.value()) : 0;
}

// The keyring stops answering, as one waiting for its password does, until the object goes.
class KeyringStopped {
public:
    KeyringStopped()
        : pid(keyringPid()) {
        if (pid > 0)
            ::kill(pid_t(pid), SIGSTOP);
    }
    ~KeyringStopped() {
        if (pid > 0)
            ::kill(pid_t(pid), SIGCONT);
    }
    const qint64 pid;
};

qint64 monotonicMs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The stand-in store of a quit phase; it outlives the application object.
MemoryCredentialStore* standIn = nullptr;

// The quits the test runs, each a process of its own that quits once `ready` holds (polled), then returns
// from main as the app does: the keychain's end begins at the quit, and what the disk writer was given is
// written before the application object goes. It prints the moment of its quit.
int runQuitPhase(const QByteArray& phase) {
    LogCapture log;
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    std::function<bool()> ready;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     &CredentialStore::startQuit);
    if (phase == "busy disk") {
        // A save the stand-in holds, and the disk writer held as on a busy disk until that save is given up:
        // a quit that waited for the disk before it started the keychain's clock would wait out the hold.
        standIn = MemoryCredentialStore::installFresh();
        standIn->held = true;
        auto givenUp = std::make_shared<std::atomic<bool>>(false);
        CredentialStore::post(nullptr, [givenUp](CredentialStore& store) {
            store.write(QStringLiteral("sessionToken"), "v");
            *givenUp = QThread::currentThread()->isInterruptionRequested();
        });
        DiskWriter::post([givenUp] {
            const QDeadlineTimer hold(waitMs(20000));
            while (!*givenUp && !hold.hasExpired())
                QThread::msleep(5);
            printf("%s\n", *givenUp ? "DISK WRITER FREED BY THE KEYCHAIN'S GIVE-UP" : "DISK WRITER HELD OUT");
            fflush(stdout);
        });
        ready = [] { return standIn->waiting == 1; };
    } else if (phase == "keychain") {
        // The parent stopped the keyring: the write waits for it, the read behind the write.
        CredentialStore::install(std::make_unique<KeychainCredentialStore>(kTestService, 100));
        CredentialStore::post(nullptr, [](CredentialStore& store) { store.write(QStringLiteral("quit"), "v"); });
        CredentialStore::post(nullptr, [](CredentialStore& store) {
            QString value;
            store.read(QStringLiteral("quit"), &value);
        });
        ready = [&log] { return log.text().contains(QStringLiteral("[Keychain] No answer for \"quit\"")); };
    } else {
        standIn = MemoryCredentialStore::installFresh();
        ready = [] { return standIn->waiting == 1; };
    }
    AuthHandler auth;
    if (phase == "restore") {
        AppSettings::create().setValue(QStringLiteral("Auth/email"), QStringLiteral("user@example.com"));
        standIn->entries.insert(QStringLiteral("sessionToken"), QStringLiteral("stored-token"));
        standIn->held = true;
        auth.initializeSession();
    } else if (phase == "save" || phase == "slow save") {
        panel = std::make_unique<FakePanel>();
        if (!panel->listen())
            return 2;
        seam = std::make_unique<PanelSeam>(*panel);
        panel->setReply("POST", QStringLiteral("/v1/auth/login"),
                        FakePanelReply::success(QJsonObject{{"token", "new-token"}}));
        standIn->held = phase == "save";
        // As a keyring's change on a busy disk: slow, but answering.
        standIn->delayMs = phase == "slow save" ? 1500 : 0;
        QTimer::singleShot(0, &auth, [&auth] { auth.login(QStringLiteral("user@example.com"), "pw"); });
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ready())
            return;
        poll.stop();
        printf("QUIT-AT %lld\n", monotonicMs());
        fflush(stdout);
        QCoreApplication::exit(0);
    });
    poll.start(5);
    const int result = QCoreApplication::exec();
    DiskWriter::drain();
    printf("%s", qPrintable(log.text()));
    fflush(stdout);
    return result;
}

} // namespace

class KeychainStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a session bus with a Secret Service");
        // The keyring takes its name on the bus a moment after its start.
        QTRY_VERIFY_WITH_TIMEOUT(keyringPid() > 0, waitMs(10000));
    }

    void init() { CredentialStore::install(std::make_unique<KeychainCredentialStore>(kTestService)); }

    void roundTrip() {
        QString value;
        CredentialStore::Status wrote = CredentialStore::Status::Failed;
        onStore([&](CredentialStore& store) { wrote = store.write(QStringLiteral("entry"), "s3cret"); });
        QCOMPARE(wrote, CredentialStore::Status::Ok);
        QCOMPARE(readEntry(QStringLiteral("entry"), &value), CredentialStore::Status::Ok);
        QCOMPARE(value, QStringLiteral("s3cret"));
        CredentialStore::Status removed[2] = {};
        onStore([&](CredentialStore& store) {
            removed[0] = store.remove(QStringLiteral("entry"));
            removed[1] = store.remove(QStringLiteral("entry"));
        });
        QCOMPARE(removed[0], CredentialStore::Status::Ok);
        QCOMPARE(removed[1], CredentialStore::Status::Ok);
        QCOMPARE(readEntry(QStringLiteral("entry"), &value), CredentialStore::Status::NotFound);
    }

    // A job runs off the calling thread, which goes on at once and hears the outcome through its event
    // loop.
    void jobLeavesTheCallerResponsive() {
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        auto jobThread = std::make_shared<QThread*>(nullptr);
        bool done = false;
        CredentialStore::post(
            &ticker,
            [jobThread](CredentialStore& store) {
                *jobThread = QThread::currentThread();
                QThread::msleep(400);
                store.write(QStringLiteral("job"), QStringLiteral("value"));
            },
            [&done] { done = true; });
        QVERIFY(!done);
        QTRY_VERIFY_WITH_TIMEOUT(done, waitMs(10000));
        ticker.stop();
        QVERIFY(*jobThread && *jobThread != QThread::currentThread());
        QVERIFY2(ticks > 0, "the caller's timer never fired while the job ran");
        QString value;
        QCOMPARE(readEntry(QStringLiteral("job"), &value), CredentialStore::Status::Ok);
        QCOMPARE(value, QStringLiteral("value"));
    }

    // An earlier build's plaintext copies move into the real store and leave the file; the next
    // start restores the session from the store alone.
    void legacyCopiesMoveIntoTheStore() {
        CredentialStore::install(std::make_unique<KeychainCredentialStore>(QStringLiteral("com.tervo.app")));
        {
            SettingsFile& settings = AppSettings::create();
            settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("old@example.com"));
            settings.setValue(QStringLiteral("Auth/token"), QStringLiteral("legacy-token"));
            settings.setValue(QStringLiteral("Auth/password"), QStringLiteral("legacy-pass"));
        }
        {
            AuthHandler auth;
            QSignalSpy restored(&auth, &AuthHandler::sessionRestored);
            auth.initializeSession();
            QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, waitMs(10000));
            QCOMPARE(auth.authToken(), QStringLiteral("legacy-token"));
        }
        SettingsFile& settings = AppSettings::create();
        QVERIFY(!settings.contains(QStringLiteral("Auth/token")));
        QVERIFY(!settings.contains(QStringLiteral("Auth/password")));
        settleDisk();
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("legacy"));

        QString token, password;
        QCOMPARE(readEntry(QStringLiteral("sessionToken"), &token), CredentialStore::Status::Ok);
        QCOMPARE(readEntry(QStringLiteral("password"), &password), CredentialStore::Status::Ok);
        QCOMPARE(token, QStringLiteral("legacy-token"));
        QCOMPARE(password, QStringLiteral("legacy-pass"));

        AuthHandler next;
        next.initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!next.isInitializing() && !next.keychainWaiting(), waitMs(10000));
        QVERIFY(next.isLoggedIn());
        QCOMPARE(next.authToken(), QStringLiteral("legacy-token"));

        next.logout();
        QCOMPARE(readEntry(QStringLiteral("sessionToken"), &token), CredentialStore::Status::NotFound);
        QCOMPARE(readEntry(QStringLiteral("password"), &password), CredentialStore::Status::NotFound);
    }

    // A keyring that answers late, as one waiting for its password does, is waited for: the log says so
    // once the notice time has passed, and the value is stored when it answers.
    void aLateAnswerStillCounts() {
        CredentialStore::install(std::make_unique<KeychainCredentialStore>(kTestService, 100));
        LogCapture log;
        auto status = std::make_shared<CredentialStore::Status>(CredentialStore::Status::Failed);
        bool done = false;
        {
            const KeyringStopped stopped;
            QVERIFY(stopped.pid > 0);
            CredentialStore::post(
                nullptr,
                [status](CredentialStore& store) { *status = store.write(QStringLiteral("late"), "answered"); },
                [&done] { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("[Keychain] No answer for \"late\"")),
                                     waitMs(10000));
            QVERIFY(log.text().contains(QStringLiteral("waiting for the user")));
            QVERIFY(!done);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, waitMs(20000));
        QCOMPARE(*status, CredentialStore::Status::Ok);
        QString value;
        QCOMPARE(readEntry(QStringLiteral("late"), &value), CredentialStore::Status::Ok);
        QCOMPARE(value, QStringLiteral("answered"));
        QVERIFY(!log.text().contains(QStringLiteral("not running")));
    }

    // The app quits while a keychain call waits: the keychain's own that stopped answering (a write with a
    // read queued behind it), and the stand-in's held while the session is restored or saved. The
    // process ends by a normal exit soon after the quit, no sanitizer's or Qt's complaint, and says what
    // was not stored.
    void quitDuringAKeychainCall_data() {
        QTest::addColumn<QByteArray>("phase");
        QTest::addColumn<bool>("givenUp");
        QTest::addColumn<QString>("said");
        QTest::newRow("keychain stopped answering, write and read") << QByteArray("keychain") << true << QString();
        QTest::newRow("stand-in held, session being restored") << QByteArray("restore") << true << QString();
        QTest::newRow("stand-in held, sign-in being saved")
            << QByteArray("save") << true
            << QStringLiteral("[AuthHandler] The app ended before the desktop's keychain had saved the session");
        QTest::newRow("stand-in slow, sign-in being saved")
            << QByteArray("slow save") << false << QStringLiteral("STORED new-token");
        // The keychain's clock runs beside the disk writer's last work, not after it.
        QTest::newRow("stand-in held, the disk writer busy until it is given up")
            << QByteArray("busy disk") << true
            << QStringLiteral("DISK WRITER FREED BY THE KEYCHAIN'S GIVE-UP");
    }
    void quitDuringAKeychainCall() {
        QFETCH(QByteArray, phase);
        QFETCH(bool, givenUp);
        QFETCH(QString, said);
        std::optional<KeyringStopped> stopped;
        if (phase == "keychain") {
            stopped.emplace();
            QVERIFY(stopped->pid > 0);
        }
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(PhaseVariable), QString::fromLatin1(phase));
        // What the end of the process logs, on the output the test reads.
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(run.waitForStarted(waitMs(10000)));
        const bool ended = run.waitForFinished(waitMs(60000));
        const qint64 endedAt = monotonicMs();
        const QString output = QString::fromUtf8(run.readAll());
        if (!ended)
            run.kill();
        QVERIFY2(ended, qPrintable(output));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0, qPrintable(output));
        for (const char* report : {"AddressSanitizer", "runtime error:", "Destroyed while", "terminate"})
            QVERIFY2(!output.contains(QLatin1String(report)), qPrintable(output));
        static const QRegularExpression quitAt(QStringLiteral("QUIT-AT (\\d+)"));
        const QRegularExpressionMatch match = quitAt.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        // The keychain's part of the end: the calls run on while they answer; one unanswered for a few
        // seconds is given up. A quit that waited for the keyring would take its bus time-out (25 s a call).
        const qint64 quitMs = endedAt - match.captured(1).toLongLong();
        qInfo() << "ended" << quitMs << "ms after the quit";
        QVERIFY2(quitMs < waitMs(15000), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("[Keychain] The desktop's keychain had not answered")) == givenUp,
                 qPrintable(output));
        if (!said.isEmpty())
            QVERIFY2(output.contains(said), qPrintable(output));
    }

    // A keyring that is there but refuses (a locked one whose prompt cannot show) is not said to be absent.
    // Last: the keyring stays locked.
    void aRefusalIsNotSaidAsAbsence() {
        CredentialStore::install(std::make_unique<KeychainCredentialStore>(kTestService));
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        QCOMPARE(QDBusConnection::sessionBus().call(lock).type(), QDBusMessage::ReplyMessage);
        {
            SettingsFile& settings = AppSettings::create();
            settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("old@example.com"));
            settings.setValue(QStringLiteral("Auth/token"), QStringLiteral("legacy-token"));
        }
        LogCapture log;
        AuthHandler auth;
        auth.initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!auth.isInitializing() && !auth.keychainWaiting(), waitMs(20000));
        QVERIFY2(log.text().contains(QStringLiteral("The desktop's keychain is running but did not complete a call")),
                 qPrintable(log.text()));
        QVERIFY2(!log.text().contains(QStringLiteral("not running")), qPrintable(log.text()));
    }
};

int main(int argc, char** argv) {
    const QByteArray phase = qgetenv(PhaseVariable);
    if (!phase.isEmpty()) {
        int result = 0;
        {
            QCoreApplication app(argc, argv);
            QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
            QCoreApplication::setApplicationName(QStringLiteral("tervo"));
            result = runQuitPhase(phase);
        }
        // After the application's end: what the stand-in holds.
        if (standIn)
            printf("STORED %s\n", qPrintable(standIn->entries.value(QStringLiteral("sessionToken"))));
        return result;
    }
    QCoreApplication app(argc, argv);
    KeychainStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychainstore.moc"
