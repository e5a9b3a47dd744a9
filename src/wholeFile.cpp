#include "wholeFile.h"

#include "log.h"
#include "ownerOnly.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The bytes into the new file `fd`, made with its final permissions, and onto the disk: empty when done,
// else why not.
QString fillNewFile(int fd, const QByteArray& content, const std::optional<mode_t>& wanted) {
    struct stat made {};
    if (::fstat(fd, &made) != 0 ||
        (wanted && (made.st_mode & 07777) != *wanted && ::fchmod(fd, *wanted) != 0))
        return lastError();
    if (!writeAll(fd, content))
        return lastError();
    // A file system that finds the space only when it writes back (or over a network) says so here.
    if (::fsync(fd) != 0)
        return lastError();
    return {};
}

// The new file `fd` filled, closed, and standing whole under the name `named`; a nameless one (O_TMPFILE)
// gets that name through /proc while it is open, which a sandbox may lack: then `unnamed` is set, with no
// failure. Empty when done, else why not, and nothing is left under that name.
QString finishNewFile(int fd, const QByteArray& named, const QByteArray& content,
                      const std::optional<mode_t>& wanted, bool* unnamed = nullptr) {
    QString failure = fillNewFile(fd, content, wanted);
    bool hasName = !unnamed;
    if (unnamed && failure.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        hasName = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, named.constData(), AT_SYMLINK_FOLLOW) == 0;
        *unnamed = !hasName;
    }
    if (::close(fd) != 0 && failure.isEmpty())
        failure = lastError();
    if (hasName && !failure.isEmpty())
        ::unlink(named.constData());
    return failure;
}

// The new file, whole and on the disk, under a scratch name beside the file it replaces; empty when there
// is none, with `failure` set.
QByteArray newFileBeside(const QString& finalPath, const QByteArray& content,
                         const std::optional<mode_t>& wanted, QString* failure) {
    // Made with its final permissions (the umask may only take some away), never opened wider and narrowed
    // after: whoever opened it meanwhile would keep reading.
    const mode_t createMode = wanted.value_or(0666);
    const QByteArray named = QFile::encodeName(scratchNameFor(finalPath));
#ifdef O_TMPFILE
    // Nameless until it is whole: a run killed meanwhile leaves nothing behind. Where it cannot be named,
    // the named copy below is made instead.
    if (const int fd = ::open(QFile::encodeName(QFileInfo(finalPath).absolutePath()).constData(),
                              O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        fd >= 0) {
        bool unnamed = false;
        *failure = finishNewFile(fd, named, content, wanted, &unnamed);
        // Whole, or the bytes refused by the disk, where a named copy would fare no better.
        if (!unnamed)
            return failure->isEmpty() ? named : QByteArray();
    }
#endif
    const int fd = ::open(named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0) {
        *failure = lastError();
        return {};
    }
    *failure = finishNewFile(fd, named, content, wanted);
    return failure->isEmpty() ? named : QByteArray();
}

// The folder's own entry of its new file onto the disk, as the file's bytes are: without it a power cut
// right after the rename can bring the old file back. A file system with nothing to sync there (EINVAL)
// has it on the disk already.
QString syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    QString failure;
    if (::fsync(fd) != 0 && errno != EINVAL)
        failure = lastError();
    ::close(fd);
    return failure;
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
        wanted = unixMode(permissions);
    else if (exists)
        wanted = existing.st_mode & 07777;

    QString failure;
    const QByteArray named = newFileBeside(finalPath, content, wanted, &failure);
    if (named.isEmpty())
        return failure;
    if (::rename(named.constData(), finalName.constData()) != 0) {
        failure = lastError();
        ::unlink(named.constData());
        return failure;
    }
    // The new file is in place: a folder that cannot be synced (one its user may write but not read) only
    // leaves its entry to the file system's own write-back.
    if (const QString unsynced = syncFolder(target.absolutePath()); !unsynced.isEmpty())
        logFailure(QStringLiteral("[Files] Wrote %1, but its folder could not be synced: %2")
                       .arg(finalPath, unsynced));
    return {};
}
