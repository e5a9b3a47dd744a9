/*
 * Makes the per-user data folder, picks the folder a file dialog opens in and trims outside text
 * for display. The functions share no state; ensureAppDataDir() only turns a false from
 * makeAppDataDir() into an exception.
 */
#include "utils.h"

#include "ownerOnly.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

QString ensureAppDataDir() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!makeAppDataDir(path))
        throw std::runtime_error("Failed to create app data directory");
    return path;
}

bool makeAppDataDir(const QString& path) {
    // An empty path would put the files at the file-system root.
    if (path.isEmpty())
        return false;
    QDir dir(path);
    // A folder that already exists keeps its permissions; they are set only on one made here.
    if (!dir.exists()) {
        if (!dir.mkpath(QStringLiteral(".")))
            return false;
        // The folder holds the engine configuration, the database and the log: nobody else reads it.
        QFile::setPermissions(path, OwnerOnlyFolder);
    }
    return true;
}

QString dialogStartFolder(std::initializer_list<QStandardPaths::StandardLocation> folders) {
    for (const QStandardPaths::StandardLocation location : folders) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return QFileInfo(path).absoluteFilePath();
    }
    return QFileInfo(QDir::homePath()).absoluteFilePath();
}

QString displayText(const QString& text) {
    constexpr qsizetype MaxLength = 200;
    // One character past the limit is kept: it tells a text of exactly 200, returned unmarked,
    // from a longer one, and the loop never walks a huge text.
    QString shown = text.left(MaxLength + 1);
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    if (shown.size() <= MaxLength)
        return shown;
    qsizetype cut = MaxLength;
    // With a high surrogate at index 199 the cut moves to 199, dropping the whole pair.
    if (shown.at(cut - 1).isHighSurrogate()) // never half a character
        --cut;
    return shown.left(cut) + QChar(0x2026);
}
