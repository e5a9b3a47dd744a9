#include "wholeFile.h"

#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

QString writeWholeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions) {
    if (path.isEmpty())
        return QStringLiteral("no file name");
    QSaveFile file(path);
    // Unbuffered: each write reaches the file at once, so its failure is seen here rather than lost in
    // the commit's flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    QString failure;
    if (permissions && !file.setPermissions(permissions))
        failure = file.errorString();
    else if (file.write(content) != content.size() || !file.flush() || file.error() != QFileDevice::NoError)
        failure = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("short write");
#ifdef Q_OS_UNIX
    // A file system that finds the space only when it writes back (or over a network) says so here.
    else if (::fsync(file.handle()) != 0)
        failure = qt_error_string(errno);
#endif
    if (!failure.isEmpty()) {
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
