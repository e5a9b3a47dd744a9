#include "databaseHandler.h"

#include "diskWriter.h"
#include "log.h"
#include "ownerOnly.h"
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

// The database holds every plan's node credentials: the folder and the file are owner-only.
bool ensureOwnerOnlyDirs(const QString& dataDir, const QString& path) {
    try {
        ensureAppDataDir();
    } catch (const std::exception&) {
        return false;
    }
    // Earlier versions left the data folder with default permissions.
    QFile::setPermissions(dataDir, OwnerOnlyFolder);
    if (!QDir(path).exists() && !QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, OwnerOnlyFolder);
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
    const Failure failure = openWithSchema(path, folderReady);
    if (!failure.error.isValid())
        return true;
    // The file holds only what the panel sends again: a damaged one is set aside for whoever wants to look
    // at it, and a fresh one takes its place. A full disk, a read-only folder or a busy file say nothing
    // about the file: it stays where it is for the next start, and this run goes on without stored plans.
    if (!folderReady || !QFileInfo::exists(path) || !isDamage(failure)) {
        const QString why = failure.error.databaseText().isEmpty() ? failure.error.text().trimmed()
                                                                    : failure.error.databaseText();
        logFailure(QStringLiteral("[Database] The database could not be opened (%1); kept the file where it "
                                  "is, to be read again at the next start: %2")
                       .arg(why, path));
        return false;
    }
    const QString kept = keepAside(path);
    if (kept.isEmpty()) {
        logFailure(
            QStringLiteral("[Database] The database is damaged and could not be moved aside: %1").arg(path));
        return false;
    }
    logFailure(QStringLiteral("[Database] The database was damaged; kept it as %1 and started a fresh one "
                              "(plans come back with the next download)")
                   .arg(kept));
    return !openWithSchema(path, folderReady).error.isValid();
}

DatabaseHandler::Failure DatabaseHandler::openWithSchema(const QString& path, bool folderReady) {
    if (folderReady) {
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.close();
        if (file.exists())
            QFile::setPermissions(path, OwnerOnlyFile);
    }

    // A failed open leaves the connection closed: nothing is written into a file that did not open whole.
    const auto failed = [this](const QSqlError& error, bool fileReads) {
        query.finish();
        database.close();
        return Failure{error, fileReads};
    };
    database.setDatabaseName(path);
    if (!database.open())
        return failed(database.lastError(), false);
    ++generation;

    // SQLite opens any file; the first read tells whether it is a database at all.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
        return failed(query.lastError(), false);
    if (getDatabaseVersion() < schemaVersion) {
        const QSqlError error = runSchemaScripts();
        if (error.isValid())
            return failed(error, true);
    }
    // A version row alone is no schema: the store must be able to keep its rows.
    if (!query.exec(QStringLiteral("SELECT id, name, content FROM subscriptions LIMIT 0")))
        return failed(query.lastError(), true);
    // The rows are the panel's to send again: a commit has to leave the file whole, not wait for the disk.
    // With the write-ahead log only its checkpoints do. Set on a sound file only (the journal mode is kept
    // in the file's header), so a damaged one is set aside as it was.
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return {};
}

QSqlError DatabaseHandler::runSchemaScripts() {
    QList<QString> statements;
    const QDir scriptDir(scriptDirectory);
    for (const QString& name : scriptDir.entryList(QDir::Files, QDir::Name)) {
        QFile file(scriptDir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QSqlError(QStringLiteral("The schema script could not be read"), name);
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& piece : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString statement = piece.trimmed();
            if (!statement.isEmpty())
                statements.append(statement + QLatin1Char(';'));
        }
    }
    return runStatements(statements);
}

bool DatabaseHandler::isDamage(const Failure& failure) {
    // SQLite's result codes; extended codes carry the primary one in their low byte.
    constexpr int SqlError = 1;
    constexpr int Corrupt = 11;
    constexpr int NotADatabase = 26;
    bool known = false;
    const int code = failure.error.nativeErrorCode().toInt(&known) & 0xff;
    if (!known)
        return false;
    // Damage as SQLite itself names it, or a file that reads but whose schema the store cannot use. Every
    // other code is about the disk, the folder or another connection, not the file.
    return code == Corrupt || code == NotADatabase || (failure.fileReads && code == SqlError);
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
    return !runStatements(statements).isValid();
}

QSqlError DatabaseHandler::runStatements(const QList<QString>& statements) {
    if (!database.transaction())
        return database.lastError();
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            const QSqlError error = query.lastError();
            database.rollback();
            return error;
        }
    }
    if (!database.commit()) {
        const QSqlError error = database.lastError();
        // SQLite keeps the transaction open when a commit fails; end it so nothing half-done stays.
        database.rollback();
        return error;
    }
    return {};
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
