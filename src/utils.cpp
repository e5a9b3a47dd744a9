#include "utils.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

QString ensureAppDataDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir dir(path);
    if (!dir.exists()) {
        if (path.isEmpty() || !dir.mkpath(QStringLiteral(".")))
            throw std::runtime_error("Failed to create app data directory");
        // The folder holds the engine configuration, the database and the log: nobody else reads it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return path;
}
