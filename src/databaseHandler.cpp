#include "databaseHandler.h"

#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariant>

#include <exception>

namespace {

constexpr QFileDevice::Permissions OwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions OwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The database holds every plan's node credentials: the folder and the file are owner-only.
bool ensureOwnerOnlyDirs(const QString& dataDir, const QString& path) {
    try {
        ensureAppDataDir();
    } catch (const std::exception&) {
        return false;
    }
    // Earlier versions left the data folder with default permissions.
    QFile::setPermissions(dataDir, OwnerOnlyDir);
    if (!QDir(path).exists() && !QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, OwnerOnlyDir);
    return true;
}

} // namespace

DatabaseHandler::DatabaseHandler()
    : database(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                         QLatin1String(QSqlDatabase::defaultConnection)))
    , query(database) {}

DatabaseHandler* DatabaseHandler::getInstance() {
    static DatabaseHandler instance;
    return &instance;
}

bool DatabaseHandler::initializeDatabase() {
    QStringList scripts;
    const QDir scriptDir(scriptDirectory);
    if (scriptDir.exists()) {
        for (const QString& name : scriptDir.entryList(QDir::Files, QDir::Name))
            scripts.append(scriptDir.filePath(name));
    }

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString folder = dataDir + QStringLiteral("/db");
    const QString path = folder + QLatin1Char('/') + databaseFileName;
    if (ensureOwnerOnlyDirs(dataDir, folder)) {
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.close();
        if (file.exists())
            QFile::setPermissions(path, OwnerOnlyFile);
    }

    database.setDatabaseName(path);
    if (!database.open())
        return false;
    ++generation;

    if (!(getDatabaseVersion() < schemaVersion))
        return true;

    QList<QString> statements;
    for (const QString& script : std::as_const(scripts)) {
        QFile file(script);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& piece : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString statement = piece.trimmed();
            if (!statement.isEmpty())
                statements.append(statement + QLatin1Char(';'));
        }
    }
    // A schema that could not be brought up to date is a failure: the store could not keep its rows.
    return executeSql(statements);
}

float DatabaseHandler::getDatabaseVersion() {
    if (!query.exec(QStringLiteral("SELECT version FROM db_version LIMIT 1")) || !query.next())
        return 0;
    return query.value(0).toFloat();
}

bool DatabaseHandler::executeSql(const QString& sql, bool useTransaction) {
    if (useTransaction)
        database.transaction();
    if (!query.exec(sql)) {
        database.rollback();
        return false;
    }
    if (useTransaction && !database.commit()) {
        database.rollback();
        return false;
    }
    return true;
}

bool DatabaseHandler::executeSql(const QList<QString>& statements) {
    if (!database.transaction())
        return false;
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            database.rollback();
            return false;
        }
    }
    if (!database.commit()) {
        // SQLite keeps the transaction open when a commit fails; end it so nothing half-done stays.
        database.rollback();
        return false;
    }
    return true;
}

QSqlQuery* DatabaseHandler::getQuery() {
    return &query;
}

bool DatabaseHandler::transaction() {
    return database.transaction();
}

bool DatabaseHandler::commit() {
    return database.commit();
}

bool DatabaseHandler::rollback() {
    return database.rollback();
}
