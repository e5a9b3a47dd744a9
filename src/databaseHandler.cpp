#include "databaseHandler.h"

#include "diskWriter.h"
#include "utils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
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
    // Never destroyed: at exit() the disk writer may still run a job that uses it. The file is closed as
    // the writer's last work, on the writer's thread, with its last checkpoint.
    static DatabaseHandler* const instance = [] {
        auto* made = new DatabaseHandler;
        DiskWriter::atStop([made] {
            made->query.finish();
            made->database.close();
        });
        return made;
    }();
    return instance;
}

bool DatabaseHandler::initializeDatabase() {
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString folder = dataDir + QStringLiteral("/db");
    const QString path = folder + QLatin1Char('/') + databaseFileName;
    const bool folderReady = ensureOwnerOnlyDirs(dataDir, folder);
    if (openWithSchema(path, folderReady))
        return true;
    // The file holds only what the panel sends again: a damaged one is set aside for whoever wants to look
    // at it, and a fresh one takes its place. A busy file is not damaged.
    if (!folderReady || !QFileInfo::exists(path) || lastFailureIsTransient())
        return false;
    database.close();
    const QString kept = keepAside(path);
    if (kept.isEmpty()) {
        qWarning().noquote() << "[Database] The database is damaged and could not be moved aside:" << path;
        return false;
    }
    qWarning().noquote() << "[Database] The database was damaged; kept it as" << kept
                         << "and started a fresh one (plans come back with the next download)";
    return openWithSchema(path, folderReady);
}

bool DatabaseHandler::openWithSchema(const QString& path, bool folderReady) {
    if (folderReady) {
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

    // SQLite opens any file; the first read tells whether it is a database at all.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
        return false;
    if (getDatabaseVersion() < schemaVersion && !runSchemaScripts())
        return false;
    // A version row alone is no schema: the store must be able to keep its rows.
    if (!query.exec(QStringLiteral("SELECT id, name, content FROM subscriptions LIMIT 0")))
        return false;
    // The rows are the panel's to send again: a commit has to leave the file whole, not wait for the disk.
    // With the write-ahead log only its checkpoints do. Set on a sound file only (the journal mode is kept
    // in the file's header), so a damaged one is set aside as it was.
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return true;
}

bool DatabaseHandler::runSchemaScripts() {
    QList<QString> statements;
    const QDir scriptDir(scriptDirectory);
    for (const QString& name : scriptDir.entryList(QDir::Files, QDir::Name)) {
        QFile file(scriptDir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& piece : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString statement = piece.trimmed();
            if (!statement.isEmpty())
                statements.append(statement + QLatin1Char(';'));
        }
    }
    return executeSql(statements);
}

bool DatabaseHandler::lastFailureIsTransient() const {
    // SQLITE_BUSY and SQLITE_LOCKED: another connection holds the file for a moment.
    for (const QSqlError& error : {query.lastError(), database.lastError()}) {
        const QString code = error.nativeErrorCode();
        if (code == QLatin1String("5") || code == QLatin1String("6"))
            return true;
    }
    return false;
}

// Renames the file and its journals to one dated name; an empty result when the file stays in place.
QString DatabaseHandler::keepAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 1; QFileInfo::exists(kept); ++n)
        kept = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, kept))
        return {};
    // A journal left beside it belongs to the damaged file and would be replayed into the fresh one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            QFile::rename(path + QLatin1String(suffix), kept + QLatin1String(suffix));
    return kept;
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
