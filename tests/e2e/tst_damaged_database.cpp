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
#include "servicechange.h"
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

    QQuickItem* planCard() const { return AppWindow::listItem(app.item(QStringLiteral("subscriptionCardsList")), 0); }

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

        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QVERIFY(plans->ensureNodesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), 20000);
        QCOMPARE(plans->subscriptionCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible() && planCard()->width() > 300, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("subscriptionsLoadingOverlay"))->property("active").toBool(),
                                 10000);
        QQuickItem* card = planCard();
        const QString url = card->property("planUrl").toString();
        QVERIFY(!url.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(SubscriptionHandler::getInstance()->hasSubscription(url), 20000);

        app.privileges.elevated = true;
        app.click(app.child(card, QStringLiteral("powerMouseArea")));
        QTRY_VERIFY_WITH_TIMEOUT(app.connection->isConnectedState(), 10000);
        QCOMPARE(app.connection->getSelectedSubscription(), url);
        QTRY_COMPARE_WITH_TIMEOUT(card->property("statusText").toString(), QStringLiteral("Connected"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!card->property("connectInProgress").toBool(), 10000);
        app.screenshot(QStringLiteral("connected"));
        // The sign-in's popup announcement may cover the card by now.
        QCOMPARE(toggleConnection(*app.connection), QStringLiteral("ok"));
        QVERIFY(!app.connection->isConnectedState());
    }
};

QTEST_MAIN(DamagedDatabase)
#include "tst_damaged_database.moc"
