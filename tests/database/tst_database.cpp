// The SQLite access object: file creation, schema script, statements and transactions. The cases run
// in order against the one connection of the process.
#include "databaseHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QStandardPaths>
#include <QTest>

class DatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartCreatesSchema();
    void secondStartKeepsContent();
    void missingVersionTableRunsScriptAgain();
    void failedSchemaRunIsReported();
    void executeSqlReportsFailures();
    void statementListIsAllOrNothing();

private:
    static QVariant scalar(const QString& sql) {
        QSqlQuery* query = DatabaseHandler::getInstance()->getQuery();
        if (!DatabaseHandler::getInstance()->executeSql(sql, false) || !query->next())
            return {};
        return query->value(0);
    }
};

void DatabaseTest::firstStartCreatesSchema() {
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString folder = dataDir + "/db";
    QVERIFY(!QFileInfo::exists(folder));
    // A data folder left readable by others is closed up.
    QVERIFY(QDir().mkpath(dataDir));
    QVERIFY(QFile::setPermissions(dataDir, QFileDevice::Permissions(0x7755)));
    DatabaseHandler* db = DatabaseHandler::getInstance();
    QCOMPARE(db->getDatabaseVersion(), 0.0f);

    QVERIFY(db->initializeDatabase());

    QCOMPARE(QFileInfo(dataDir).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(folder + "/app.db").permissions() & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser);
    QCOMPARE(db->getDatabaseVersion(), 1.0f);
    QCOMPARE(scalar("SELECT COUNT(*) FROM db_version").toInt(), 1);
    QCOMPARE(scalar("SELECT group_concat(name, ',') FROM pragma_table_info('subscriptions')").toString(),
             QString("id,name,content"));
    QCOMPARE(scalar("SELECT group_concat(name || ' ' || type || ' ' || pk, ',') FROM "
                    "pragma_table_info('subscriptions')")
                 .toString(),
             QString("id TEXT 1,name TEXT 0,content TEXT 0"));
}

void DatabaseTest::secondStartKeepsContent() {
    DatabaseHandler* db = DatabaseHandler::getInstance();
    QVERIFY(db->executeSql("INSERT INTO subscriptions (id, name, content) VALUES ('1', 'n', '{}')", false));
    QVERIFY(db->initializeDatabase());
    QCOMPARE(scalar("SELECT COUNT(*) FROM db_version").toInt(), 1);
    QCOMPARE(scalar("SELECT COUNT(*) FROM subscriptions").toInt(), 1);
}

void DatabaseTest::missingVersionTableRunsScriptAgain() {
    DatabaseHandler* db = DatabaseHandler::getInstance();
    QVERIFY(db->executeSql("DROP TABLE db_version", false));
    QCOMPARE(db->getDatabaseVersion(), 0.0f);
    QVERIFY(db->initializeDatabase());
    QCOMPARE(db->getDatabaseVersion(), 1.0f);
    QCOMPARE(scalar("SELECT COUNT(*) FROM subscriptions").toInt(), 1);
}

void DatabaseTest::failedSchemaRunIsReported() {
    // A version below 1.0 that cannot be replaced: the script's INSERT fails on the view.
    DatabaseHandler* db = DatabaseHandler::getInstance();
    QVERIFY(db->executeSql("DROP TABLE db_version", false));
    QVERIFY(db->executeSql("CREATE VIEW db_version AS SELECT 0.5 AS version", false));
    QVERIFY(!db->initializeDatabase());
    QCOMPARE(db->getDatabaseVersion(), 0.5f);

    QVERIFY(db->executeSql("DROP VIEW db_version", false));
    QVERIFY(db->initializeDatabase());
    QCOMPARE(db->getDatabaseVersion(), 1.0f);
}

void DatabaseTest::executeSqlReportsFailures() {
    DatabaseHandler* db = DatabaseHandler::getInstance();
    QVERIFY(!db->executeSql("SELECT * FROM no_such_table", false));
    QVERIFY(db->getQuery()->lastError().isValid());
    QVERIFY(!db->executeSql("INSERT INTO no_such_table VALUES (1)", true));

    // A deferred foreign key fails only at commit: that must not count as success.
    QVERIFY(db->executeSql("PRAGMA foreign_keys = ON", false));
    QVERIFY(db->executeSql("CREATE TABLE parent (k TEXT PRIMARY KEY)", false));
    QVERIFY(db->executeSql("CREATE TABLE child (k TEXT REFERENCES parent(k) DEFERRABLE INITIALLY DEFERRED)",
                           false));
    QVERIFY(!db->executeSql("INSERT INTO child VALUES ('orphan')", true));
    QCOMPARE(scalar("SELECT COUNT(*) FROM child").toInt(), 0);
    QVERIFY(!db->executeSql(QList<QString>{"INSERT INTO child VALUES ('orphan')"}));
    QCOMPARE(scalar("SELECT COUNT(*) FROM child").toInt(), 0);
    QVERIFY(db->executeSql("INSERT INTO parent VALUES ('p')", true));
    QVERIFY(db->executeSql("INSERT INTO child VALUES ('p')", true));
    QCOMPARE(scalar("SELECT COUNT(*) FROM child").toInt(), 1);
}

void DatabaseTest::statementListIsAllOrNothing() {
    DatabaseHandler* db = DatabaseHandler::getInstance();
    QVERIFY(db->executeSql(QList<QString>{}));
    QVERIFY(!db->executeSql(QList<QString>{"INSERT INTO parent VALUES ('first')",
                                           "INSERT INTO nowhere VALUES (1)",
                                           "INSERT INTO parent VALUES ('third')"}));
    QCOMPARE(scalar("SELECT COUNT(*) FROM parent").toInt(), 1);
    QVERIFY(
        db->executeSql(QList<QString>{"INSERT INTO parent VALUES ('a')", "INSERT INTO parent VALUES ('b')"}));
    QCOMPARE(scalar("SELECT COUNT(*) FROM parent").toInt(), 3);
}

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
