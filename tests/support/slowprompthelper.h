#pragma once

#include "privilege.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The processes whose command line names `text`, such as a helper's runtime folder.
inline QList<qint64> processesNaming(const QString& text) {
    QList<qint64> found;
    const QByteArray needle = text.toLocal8Bit();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (numeric && pid != QCoreApplication::applicationPid() && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(needle))
            found.append(pid);
    }
    return found;
}

// A process's state letter from /proc ('T' when stopped, 'Z' ended but not collected); 0 when it is gone.
inline char processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && end + 2 < line.size() ? line[end + 2] : 0;
}

// How many bytes wait unread in the pipe of a process's standard input (what was sent to a helper that
// does not read); -1 when that cannot be looked at.
inline int unreadInput(qint64 pid) {
    const int fd = ::open(QFile::encodeName(QStringLiteral("/proc/%1/fd/0").arg(pid)).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int unread = -1;
    if (::ioctl(fd, FIONREAD, &unread) != 0)
        unread = -1;
    ::close(fd);
    return unread;
}

// The system's privilege layer with the same-user helper of the build, started through `launcher` (a
// shell script) in pkexec's place; undone with the object.
class SlowPromptHelper {
public:
    explicit SlowPromptHelper(const QString& launcherScript) {
        m_valid = m_scratch.isValid();
        m_runtimeDir = m_scratch.filePath(QStringLiteral("run"));
        m_launcher = m_scratch.filePath(QStringLiteral("launcher"));
        QFile launcher(m_launcher);
        m_valid =
            m_valid && launcher.open(QIODevice::WriteOnly) &&
            launcher.write("#!/bin/sh\necho $$ >> '" + launchesFile().toLocal8Bit() + "'\n" +
                           launcherScript.toLocal8Bit() + '\n') > 0 &&
            launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        launcher.close();
        // The layer looks for the helper beside the program.
        const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/tervo-tun-helper");
        if (!QFileInfo::exists(helper))
            QFile::link(qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/src/tervo-tun-helper"),
                        helper);
        m_valid = m_valid && QFileInfo(helper).isExecutable();
        qputenv("TERVO_TEST_TUN_HELPER_RUNTIME_DIR", m_runtimeDir.toLocal8Bit());
        qputenv("TERVO_TEST_TUN_HELPER_LAUNCHER", m_launcher.toLocal8Bit());
        Privilege::setBackendForTesting(nullptr);
    }
    // A helper still up went with its service (each lets it go at its end).
    ~SlowPromptHelper() {
        qunsetenv("TERVO_TEST_TUN_HELPER_RUNTIME_DIR");
        qunsetenv("TERVO_TEST_TUN_HELPER_LAUNCHER");
    }
    bool isValid() const { return m_valid; }
    QString runtimeDir() const { return m_runtimeDir; }
    QString launchesFile() const { return m_scratch.filePath(QStringLiteral("launches")); }
    QList<qint64> launcherPids() const {
        QFile file(launchesFile());
        QList<qint64> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    pids.append(line.trimmed().toLongLong());
        return pids;
    }

private:
    QTemporaryDir m_scratch;
    QString m_runtimeDir;
    QString m_launcher;
    bool m_valid = false;
};

