// Runs inside a private D-Bus session with an unlocked gnome-keyring (see CMakeLists.txt).
#include "authHandler.h"
#include "credentialStore.h"
#include "disksettled.h"
#include "utils.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

class KeychainStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a session bus with a Secret Service");
    }

    void roundTrip() {
        KeychainCredentialStore store(QStringLiteral("com.tervo.app.test"));
        QCOMPARE(store.write(QStringLiteral("entry"), QStringLiteral("s3cret")), CredentialStore::Status::Ok);
        QString value;
        QCOMPARE(store.read(QStringLiteral("entry"), &value), CredentialStore::Status::Ok);
        QCOMPARE(value, QStringLiteral("s3cret"));
        QCOMPARE(store.remove(QStringLiteral("entry")), CredentialStore::Status::Ok);
        QCOMPARE(store.read(QStringLiteral("entry"), &value), CredentialStore::Status::NotFound);
        QCOMPARE(store.remove(QStringLiteral("entry")), CredentialStore::Status::Ok);
    }

    // A job of the store runs off the calling thread, which goes on handling its events meanwhile; the
    // store's own calls inside the job work there as they do outside it.
    void jobLeavesTheCallerResponsive() {
        KeychainCredentialStore store(QStringLiteral("com.tervo.app.test"));
        QCOMPARE(store.write(QStringLiteral("job"), QStringLiteral("value")), CredentialStore::Status::Ok);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        QThread* jobThread = nullptr;
        QString value;
        CredentialStore::Status status = CredentialStore::Status::Unavailable;
        store.runTogether([&] {
            jobThread = QThread::currentThread();
            QThread::msleep(400);
            status = store.read(QStringLiteral("job"), &value);
        });
        ticker.stop();
        QVERIFY(jobThread && jobThread != QThread::currentThread());
        QVERIFY2(ticks > 0, "the caller's timer never fired while the job ran");
        QCOMPARE(status, CredentialStore::Status::Ok);
        QCOMPARE(value, QStringLiteral("value"));
        QCOMPARE(store.remove(QStringLiteral("job")), CredentialStore::Status::Ok);
    }

    // An earlier build's plaintext copies move into the real store and leave the file; the next
    // start restores the session from the store alone.
    void legacyCopiesMoveIntoTheStore() {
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
            QCOMPARE(restored.count(), 1);
            QCOMPARE(auth.authToken(), QStringLiteral("legacy-token"));
        }
        SettingsFile& settings = AppSettings::create();
        QVERIFY(!settings.contains(QStringLiteral("Auth/token")));
        QVERIFY(!settings.contains(QStringLiteral("Auth/password")));
        settleDisk();
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("legacy"));

        KeychainCredentialStore store(QStringLiteral("com.tervo.app"));
        QString token, password;
        QCOMPARE(store.read(QStringLiteral("sessionToken"), &token), CredentialStore::Status::Ok);
        QCOMPARE(store.read(QStringLiteral("password"), &password), CredentialStore::Status::Ok);
        QCOMPARE(token, QStringLiteral("legacy-token"));
        QCOMPARE(password, QStringLiteral("legacy-pass"));

        AuthHandler next;
        next.initializeSession();
        QVERIFY(next.isLoggedIn());
        QCOMPARE(next.authToken(), QStringLiteral("legacy-token"));

        next.logout();
        QCOMPARE(store.read(QStringLiteral("sessionToken"), &token), CredentialStore::Status::NotFound);
        QCOMPARE(store.read(QStringLiteral("password"), &password), CredentialStore::Status::NotFound);
    }
};

QTEST_GUILESS_MAIN(KeychainStoreTest)
#include "tst_keychainstore.moc"
