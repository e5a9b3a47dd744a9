// The TUN helper: the one part of the app that runs as root. pkexec starts it; the app writes the engine
// configuration to its standard input, it checks it against what the app itself writes, stores it in a
// root-owned runtime folder and runs the engine from there until the app says stop or goes away.
//
// Pipe protocol (one line each, then data):
//   helper -> app  "ready"                         the runtime folder is prepared
//   app -> helper  "start <bytes>" + <bytes> JSON  check, store and start;  answer "ok" or "error <text>"
//   app -> helper  "stop"                          stop the engine;         answer "ok" or "error <text>"
//   end of input                                   stop the engine and exit
#include "configcheck.h"
#include "engine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxConfigBytes = 4 * 1024 * 1024;
constexpr char kDefaultRuntimeDir[] = "/run/tervo-tun-helper";

QString systemError(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Creates the folder or takes the existing one, never through a link: it must be a real folder owned by
// this user, and is made owner-only. Returns an open descriptor, or -1 with `error` set.
int openRuntimeDir(const QByteArray& path, QString* error) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemError("create runtime folder");
        return -1;
    }
    struct stat linkInfo {};
    if (::lstat(path.constData(), &linkInfo) != 0 || !S_ISDIR(linkInfo.st_mode)) {
        *error = QStringLiteral("runtime folder is not a folder (or is a link)");
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("open runtime folder");
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != linkInfo.st_dev || info.st_ino != linkInfo.st_ino ||
        info.st_uid != ::geteuid() || ::fchmod(fd, 0700) != 0) {
        *error = QStringLiteral("runtime folder is not this user's own folder");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owner-only, written beside and then renamed, so the engine never reads half a file.
bool writeConfig(int dirFd, const QByteArray& data, QString* error) {
    ::unlinkat(dirFd, "config.json.new", 0);
    const int fd = ::openat(dirFd, "config.json.new", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemError("write configuration");
        return false;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = systemError("write configuration");
            ::close(fd);
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::renameat(dirFd, "config.json.new", dirFd, "config.json") != 0) {
        *error = systemError("store configuration");
        return false;
    }
    return true;
}

class Pipe {
public:
    // One line without its newline; false at end of input.
    bool readLine(QByteArray* line) {
        for (;;) {
            const qsizetype newline = m_buffer.indexOf('\n');
            if (newline >= 0) {
                *line = m_buffer.left(newline);
                m_buffer.remove(0, newline + 1);
                return true;
            }
            if (m_buffer.size() > 256 || !fill())
                return false;
        }
    }
    bool readBytes(qsizetype count, QByteArray* out) {
        while (m_buffer.size() < count)
            if (!fill())
                return false;
        *out = m_buffer.left(count);
        m_buffer.remove(0, count);
        return true;
    }
    static void reply(const QByteArray& line) {
        const QByteArray out = line + '\n';
        qsizetype done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, size_t(out.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
    }

private:
    bool fill() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, n);
            return true;
        }
    }
    QByteArray m_buffer;
};

QByteArray errorLine(const QString& text) {
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "error " + oneLine.left(300).toUtf8();
}

} // namespace

int main(int argc, char** argv) {
    // pkexec marks the processes it starts; only a helper that the caller runs as itself (the tests)
    // may choose its runtime folder.
    const bool startedByPkexec = std::getenv("PKEXEC_UID") != nullptr;
    // Nothing from the caller's environment reaches Qt, the engine or anything they load.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    if (::chdir("/") != 0)
        return 1;

    QByteArray runtimeDir = kDefaultRuntimeDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runtime-dir") == 0 && i + 1 < argc && !startedByPkexec &&
            argv[i + 1][0] == '/') {
            runtimeDir = argv[++i];
        } else {
            std::fprintf(stderr, "tervo-tun-helper: unknown argument\n");
            return 2;
        }
    }

    QCoreApplication app(argc, argv);
    QString error;
    const int dirFd = openRuntimeDir(runtimeDir, &error);
    if (dirFd < 0) {
        qWarning().noquote() << "[TunHelper] Refused:" << error;
        Pipe::reply(errorLine(error));
        return 3;
    }
    const QString configPath = QString::fromLocal8Bit(runtimeDir) + QStringLiteral("/config.json");
    Pipe::reply("ready");

    Pipe pipe;
    QByteArray line;
    bool running = false;
    while (pipe.readLine(&line)) {
        if (line == "stop") {
            const char* result = ::stop();
            running = false;
            Pipe::reply(result && !*result ? QByteArray("ok") : errorLine(QString::fromUtf8(result)));
            continue;
        }
        if (!line.startsWith("start ")) {
            Pipe::reply(errorLine(QStringLiteral("unknown command")));
            continue;
        }
        bool ok = false;
        const qsizetype size = line.mid(6).toLongLong(&ok);
        QByteArray json;
        if (!ok || size <= 0 || size > kMaxConfigBytes || !pipe.readBytes(size, &json)) {
            qWarning().noquote() << "[TunHelper] Refused: bad configuration size";
            break;
        }
        const std::optional<CheckedConfig> checked = checkTunConfig(
            json, QString::fromLocal8Bit(runtimeDir), QStringLiteral(TERVO_RULES_DIR), &error);
        if (!checked) {
            qWarning().noquote() << "[TunHelper] Refused:" << error;
            Pipe::reply(errorLine(QStringLiteral("configuration refused: ") + error));
            continue;
        }
        if (running) {
            Pipe::reply(errorLine(QStringLiteral("engine already running")));
            continue;
        }
        if (!writeConfig(dirFd, QJsonDocument(checked->config).toJson(QJsonDocument::Compact), &error)) {
            Pipe::reply(errorLine(error));
            continue;
        }
        const char* result = ::start(configPath.toLocal8Bit().constData());
        running = result && !*result;
        Pipe::reply(running ? QByteArray("ok") : errorLine(QString::fromUtf8(result ? result : "no result")));
    }

    // The app said nothing more or went away: the tunnel must not outlive it.
    ::stop();
    ::unlinkat(dirFd, "config.json", 0);
    ::close(dirFd);
    return 0;
}
