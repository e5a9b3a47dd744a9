#include "wholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(QFileDevice::Permissions permissions) {
    const auto bits = static_cast<unsigned>(permissions.toInt());
    return static_cast<mode_t>((((bits >> 12) & 07) << 6) | (((bits >> 4) & 07) << 3) | (bits & 07));
}

QString lastError() {
    return qt_error_string(errno);
}

bool writeAll(int fd, const QByteArray& content) {
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t written =
            ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (written < 0 && errno != EINTR)
            return false;
        if (written > 0)
            done += written;
    }
    return true;
}

} // namespace

QString scratchNameFor(const QString& path) {
    return path +
           QStringLiteral(".%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString writeWholeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions) {
    if (path.isEmpty())
        return QStringLiteral("no file name");
    QFileInfo target(path);
    for (int depth = 0; target.isSymLink() && depth < 32; ++depth)
        target.setFile(target.symLinkTarget());
    const QString finalPath = target.absoluteFilePath();
    const QByteArray finalName = QFile::encodeName(finalPath);
    struct stat existing {};
    const bool exists = ::stat(finalName.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return QStringLiteral("it is a folder");
    if (exists && ::access(finalName.constData(), W_OK) != 0)
        return QStringLiteral("the file is not writable");
    std::optional<mode_t> wanted;
    if (permissions)
        wanted = modeOf(permissions);
    else if (exists)
        wanted = existing.st_mode & 07777;
    // Made with its final permissions (the umask may only take some away), never opened wider and narrowed
    // after: whoever opened it meanwhile would keep reading.
    const mode_t createMode = wanted.value_or(0666);

    int fd = -1;
    QByteArray named; // the new file's name, once it has one
#ifdef O_TMPFILE
    // Nameless until it is whole: a run killed meanwhile leaves nothing behind.
    fd = ::open(QFile::encodeName(target.absolutePath()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                createMode);
#endif
    if (fd < 0) {
        named = QFile::encodeName(scratchNameFor(finalPath));
        fd = ::open(named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0)
            return lastError();
    }
    QString failure;
    struct stat made {};
    if (::fstat(fd, &made) != 0 ||
        (wanted && (made.st_mode & 07777) != *wanted && ::fchmod(fd, *wanted) != 0))
        failure = lastError();
    else if (!writeAll(fd, content))
        failure = lastError();
    // A file system that finds the space only when it writes back (or over a network) says so here.
    else if (::fsync(fd) != 0)
        failure = lastError();
    else if (named.isEmpty()) {
        named = QFile::encodeName(scratchNameFor(finalPath));
        if (::linkat(AT_FDCWD, QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), AT_FDCWD,
                     named.constData(), AT_SYMLINK_FOLLOW) != 0) {
            failure = lastError();
            named.clear();
        }
    }
    if (::close(fd) != 0 && failure.isEmpty())
        failure = lastError();
    if (failure.isEmpty() && ::rename(named.constData(), finalName.constData()) != 0)
        failure = lastError();
    if (!failure.isEmpty() && !named.isEmpty())
        ::unlink(named.constData());
    return failure;
}
