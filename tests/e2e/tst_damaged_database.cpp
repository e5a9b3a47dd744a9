// The real window against the demo panel, started over a damaged database: the file is kept aside, a
// fresh one takes its place, and after a sign-in the plans come back, are stored and connect.
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "memoryCredentialStore.h"
#include "seed.h"
#include "service.h"
#include "subscribeHandler.h"
#include "subscription.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// An SQLite file with the version row but none of the tables the store needs.
QByteArray schemaLessDatabase() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.db"));
    {
        QSqlDatabase made = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("made"));
        made.setDatabaseName(path);
        if (made.open()) {
            QSqlQuery query(made);
            query.exec(QStringLiteral("CREATE TABLE db_version (version REAL)"));
            query.exec(QStringLiteral("INSERT INTO db_version VALUES (1.0)"));
            query.finish();
            made.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("made"));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DamagedDatabase : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("e2e"), QStringLiteral("damaged-db-")};

private slots:
    void initTestCase() {
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        app.startPanel();
    }

    void cleanupTestCase() { app.shutDown(); }

    void signInBringsThePlansBack_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("This is not a database.\n\x00\xff", 27);
        QTest::newRow("version row without plan table") << schemaLessDatabase();
    }

    void signInBringsThePlansBack() {
        QFETCH(QByteArray, content);
        QVERIFY(!content.isEmpty());
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                               QStringLiteral("/db");
        // The run before this row left its window and database open.
        app.closeWindow();
        onDiskWriter(
            [] { QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close(); });
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
        QFile damaged(folder + QStringLiteral("/app.db"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(content);
        damaged.close();

        app.open();
        app.expectGatePassed();
        const QStringList kept = QDir(folder).entryList({QStringLiteral("app.db.damaged-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(folder + u'/' + kept.first());
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), content);

        // Each window shows the panel's welcome notice once after the sign-in; its dimmed background
        // takes clicks until the user closes it.
        AuthHandler::getInstance()->logout();
        app.signInToPlans(DemoCredentials::Email, DemoCredentials::Password, true);
        QCOMPARE(SubscribeHandler::getInstance()->subscriptionCount(), 2);
        QQuickItem* card = app.planCard();
        const QString url = card->property("planUrl").toString();
        QVERIFY(!url.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(SubscriptionHandler::getInstance()->hasSubscription(url), waitMs(20000));

        app.privileges.elevated = true;
        app.click(app.child(card, QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState(), waitMs(10000));
        QCOMPARE(app.connection->getSelectedSubscription(), url);
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Connected"),
                                  waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), waitMs(10000));
        app.screenshot(QStringLiteral("connected"));
        app.click(app.child(card, QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.connection->isConnectedState(), waitMs(10000));
    }
};

QTEST_MAIN(DamagedDatabase)
#include "tst_damaged_database.moc"
