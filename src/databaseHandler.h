#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// The one access object of the SQLite database: one connection and one query that every user shares.
class DatabaseHandler {
public:
    static DatabaseHandler* getInstance();

    DatabaseHandler(const DatabaseHandler&) = delete;
    DatabaseHandler& operator=(const DatabaseHandler&) = delete;

    // Creates the file when missing, opens it and brings the schema up to date. A file that is no
    // database or lacks the schema is renamed to "<name>.damaged-<UTC time>" and a fresh one is made.
    // Any other failure (a full disk, a read-only folder, a busy file) keeps the file in place and leaves
    // the connection closed; a later call reads the file again.
    bool initializeDatabase();
    bool isOpen() const { return database.isOpen(); }
    float getDatabaseVersion();
    // Counts the successful opens, so a cache of the rows can tell that the file behind it changed.
    quint64 openGeneration() const { return generation; }

    // Runs one statement on the shared query, optionally inside its own transaction.
    bool executeSql(const QString& sql, bool useTransaction);
    // Runs the statements in one transaction; false when any of them or the commit fails.
    bool executeSql(const QList<QString>& statements);

    QSqlQuery* getQuery();
    bool transaction();
    bool commit();
    bool rollback();

private:
    DatabaseHandler();
    // Why an open failed; no valid error when it succeeded. `fileReads`: the file read as a database.
    struct Failure {
        QSqlError error;
        bool fileReads = false;
    };
    Failure openWithSchema(const QString& path, bool folderReady);
    QSqlError runSchemaScripts();
    QSqlError runStatements(const QList<QString>& statements);
    static bool isDamage(const Failure& failure);
    static QString keepAside(const QString& path);

    QString databaseFileName = QStringLiteral("app.db");
    float schemaVersion = 1.0f;
    QString scriptDirectory = QStringLiteral(":/sql/");
    QSqlDatabase database;
    QSqlQuery query;
    quint64 generation = 0;
};
