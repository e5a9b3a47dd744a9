// The SQLite access object: file creation, schema script, statements and transactions. The cases run
// in order against the one connection of the process.
#include "databaseHandler.h"
#include "privatemounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class DatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartCreatesSchema();
    void secondStartKeepsContent();
    void missingVersionTableRunsScriptAgain();
    void executeSqlReportsFailures();
    void statementListIsAllOrNothing();
    void damagedFileIsKeptAsideAndReplaced_data();
    void damagedFileIsKeptAsideAndReplaced();
    void unreachableFileIsKeptInPlace_data();
    void unreachableFileIsKeptInPlace();

private:
    // The bytes of an SQLite file made by these statements, through a connection of its own.
    static QByteArray sqliteFile(const QStringList& statements) {
        QTemporaryDir dir;
        const QString path = dir.filePath("made.db");
        {
            QSqlDatabase made = QSqlDatabase::addDatabase("QSQLITE", "made");
            made.setDatabaseName(path);
            if (!made.open())
                return {};
            QSqlQuery query(made);
            for (const QString& statement : statements)
                if (!query.exec(statement))
                    qWarning() << statement << query.lastError().text();
            query.finish();
            made.close();
        }
        QSqlDatabase::removeDatabase("made");
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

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
    // Commits need not wait for the disk: the write-ahead log, synchronised at its checkpoints only.
    QCOMPARE(scalar("PRAGMA journal_mode").toString(), QString("wal"));
    QCOMPARE(scalar("PRAGMA synchronous").toInt(), 1);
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

// A file that is no database, or one without the schema the store needs, is renamed aside under a dated
// name with its bytes untouched, and a fresh database takes its place.
void DatabaseTest::damagedFileIsKeptAsideAndReplaced_data() {
    QTest::addColumn<QByteArray>("content");
    // An empty journal is no hot one: SQLite itself drops it at the first write.
    QTest::addColumn<bool>("journalKept");
    QTest::newRow("garbage bytes") << QByteArray("This is not a database.\n\x00\xff", 27) << true;
    QTest::newRow("truncated header") << QByteArray("SQLite format 3\0\x10\x00", 19) << true;
    QTest::newRow("version row without plan table")
        << sqliteFile({"CREATE TABLE db_version (version REAL)", "INSERT INTO db_version VALUES (1.0)"}) << true;
    QTest::newRow("plan table without its columns")
        << sqliteFile({"CREATE TABLE db_version (version REAL)", "INSERT INTO db_version VALUES (1.0)",
                       "CREATE TABLE subscriptions (id TEXT PRIMARY KEY)"})
        << true;
    // The script's INSERT cannot replace a version that is a view.
    QTest::newRow("schema that cannot be updated")
        << sqliteFile({"CREATE VIEW db_version AS SELECT 0.5 AS version"}) << false;
    // SQLite's own word for it: the first page, which holds the schema, is malformed.
    QByteArray malformed = sqliteFile({"CREATE TABLE t (x)"});
    malformed.replace(100, 12, QByteArray(12, '\xff'));
    QTest::newRow("malformed schema page") << malformed << true;
}

void DatabaseTest::damagedFileIsKeptAsideAndReplaced() {
    QFETCH(QByteArray, content);
    QFETCH(bool, journalKept);
    QVERIFY(!content.isEmpty());
    DatabaseHandler* db = DatabaseHandler::getInstance();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/db";
    QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(folder));
    QFile damaged(folder + "/app.db");
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    QCOMPARE(damaged.write(content), content.size());
    damaged.close();
    // A journal of the damaged file goes with it.
    QFile journal(folder + "/app.db-journal");
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.close();

    QVERIFY(db->initializeDatabase());

    QCOMPARE(db->getDatabaseVersion(), 1.0f);
    QVERIFY(db->executeSql("INSERT INTO subscriptions (id, name, content) VALUES ('1', 'n', '{}')", false));
    QCOMPARE(QFileInfo(folder + "/app.db").permissions() & 0x0077, QFileDevice::Permissions());
    const QStringList kept = QDir(folder).entryList({"app.db.damaged-*"}, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), journalKept ? 2 : 1);
    QVERIFY2(QRegularExpression("^app\\.db\\.damaged-\\d{8}-\\d{6}$").match(kept.first()).hasMatch(),
             qPrintable(kept.first()));
    if (journalKept)
        QCOMPARE(kept.last(), kept.first() + "-journal");
    QFile keptFile(folder + '/' + kept.first());
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), content);

    // The fresh file is healthy: the next start keeps it and its rows.
    QVERIFY(db->initializeDatabase());
    QCOMPARE(scalar("SELECT COUNT(*) FROM subscriptions").toInt(), 1);
    QCOMPARE(QDir(folder).entryList({"app.db.damaged-*"}, QDir::Files), kept);
}

// A full or read-only disk says nothing about the file: it stays where it is with its rows, the store
// stays closed, and the next open, with the disk back, reads the rows.
void DatabaseTest::unreachableFileIsKeptInPlace_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readOnly");
    // SQLite's message for what it met, named in the log.
    QTest::addColumn<QString>("why");
    const QStringList plans = {
        "CREATE TABLE subscriptions (id TEXT PRIMARY KEY, name TEXT UNIQUE, content TEXT)",
        "INSERT INTO subscriptions VALUES ('1', 'a', '{}'), ('2', 'b', '{}'), ('3', 'c', '{}')"};
    const QStringList version = {"CREATE TABLE db_version (version REAL)",
                                 "INSERT INTO db_version VALUES (1.0)"};
    // Closed cleanly: the log's index (-shm) has to be made again at the first read.
    const QByteArray writeAheadLog = sqliteFile(QStringList{"PRAGMA journal_mode=WAL"} + plans + version);
    // Without its version row the schema script runs, and writes.
    const QByteArray scriptToRun = sqliteFile(plans);
    QTest::newRow("write-ahead log, full disk") << writeAheadLog << false << "disk I/O error";
    QTest::newRow("schema script, full disk") << scriptToRun << false << "database or disk is full";
    QTest::newRow("write-ahead log, read-only disk")
        << writeAheadLog << true << "unable to open database file";
    QTest::newRow("schema script, read-only disk") << scriptToRun << true
                                                   << "attempt to write a readonly database";
}

void DatabaseTest::unreachableFileIsKeptInPlace() {
    QFETCH(QByteArray, content);
    QFETCH(bool, readOnly);
    QFETCH(QString, why);
    QVERIFY(!content.isEmpty());
    DatabaseHandler* db = DatabaseHandler::getInstance();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/db";
    QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
    QVERIFY(QDir(folder).removeRecursively());
    const QString noDisk = PrivateMounts::mountTmpfs(folder);
    if (!noDisk.isEmpty())
        QSKIP(qPrintable(noDisk));
    const auto unmount = qScopeGuard([&] {
        QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
        PrivateMounts::unmount(folder);
    });
    QFile file(folder + "/app.db");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    if (readOnly)
        QVERIFY(PrivateMounts::makeReadOnly(folder));
    else
        QVERIFY(PrivateMounts::fill(folder));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^\\[Database\\] The database could not be opened \\(" + why +
                                            "\\); kept the file where it is"));
    QVERIFY(!db->initializeDatabase());
    QVERIFY(!db->isOpen());
    QCOMPARE(QDir(folder).entryList({"app.db.damaged-*"}, QDir::Files), QStringList());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    file.close();

    if (readOnly)
        QVERIFY(PrivateMounts::makeWritable(folder));
    else
        QVERIFY(PrivateMounts::unfill(folder));
    QVERIFY(db->initializeDatabase());
    QCOMPARE(scalar("SELECT COUNT(*) FROM subscriptions").toInt(), 3);
    QCOMPARE(db->getDatabaseVersion(), 1.0f);
}

QTEST_GUILESS_MAIN(DatabaseTest)
#include "tst_database.moc"
