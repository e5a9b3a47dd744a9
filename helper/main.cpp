// The TUN helper: the one part of the app that runs as root. pkexec starts it; the app writes the engine
// configuration to its standard input, it checks it against what the app itself writes, stores it in a
// root-owned runtime folder and runs the engine from there until the app says stop or goes away.
//
// Pipe protocol (one line each, then data):
//   helper -> app  "ready"                         the runtime folder is prepared (else "error <text>",
//                                                  such as when another helper holds it, and exit)
//   app -> helper  "start <bytes>" + <bytes> JSON  check, store and start;  answer "ok" or "error <text>"
//   app -> helper  "stop"                          stop the engine;         answer "ok" or "error <text>"
//   end of input                                   stop the engine and exit
//
// SIGTERM, SIGHUP and SIGINT end it the same way as the end of input. The terminal's signals are the
// app's: the helper runs in a session of its own and ignores the stop and quit keys.
#include "configcheck.h"
#include "engineloader.h"
#include "pipeprotocol.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <net/if.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// As ps, top and pkill show it (the kernel keeps its first 15 characters).
constexpr char kName[] = "tervo-tun-helper";
constexpr char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Only what the helper sets itself: its search path and pkexec's mark.
bool onlyOwnEnvironment() {
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strcmp(*entry, kPath) != 0 && std::strncmp(*entry, "PKEXEC_UID=", 11) != 0)
            return false;
    return true;
}

// Read byte by byte, past any sanitizer: its guard areas around constants are part of the loaded bytes.
__attribute__((no_sanitize_address)) bool sameBytes(const char* loaded, const char* read, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (loaded[i] != read[i])
            return false;
    return true;
}

// Whether the file holds, at their offsets, the parts of this program that were loaded and are never
// written (headers, code, constants): only a file of this very program does. Its writable segment (data,
// the dynamic section with the library search path) cannot be compared, the loader having changed it.
bool holdsThisProgram(int fd) {
    struct Candidate {
        int fd;
        bool same;
    } candidate{fd, false};
    // The first object is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Candidate& file = *static_cast<Candidate*>(data);
            bool compared = false;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
                    continue;
                std::vector<char> bytes(segment.p_filesz);
                size_t done = 0;
                while (done < bytes.size()) {
                    const ssize_t n = ::pread(file.fd, bytes.data() + done, bytes.size() - done,
                                              off_t(segment.p_offset + done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return 1;
                    done += size_t(n);
                }
                if (!sameBytes(reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr), bytes.data(),
                               bytes.size()))
                    return 1;
                compared = true;
            }
            file.same = compared;
            return 1;
        },
        &candidate);
    return candidate.same;
}

// Whether no one but root (or the user the helper runs as) could have written the file open at `fd`,
// found at `path`: the file and each folder it lies in, up to "/" (the real ones, whatever links the path
// goes through), belong to them, and neither group nor others may write there. A copy that differs from
// this program only in its writable segment passes the check above, so from a path only a file that
// root alone could have written is started again.
bool writableOnlyByRoot(int fd, const char* path) {
    const auto ownersOnly = [](const struct stat& info) {
        return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    struct stat file {};
    char* const real = ::realpath(path, nullptr);
    if (!real || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || !ownersOnly(file)) {
        std::free(real);
        return false;
    }
    std::string folderPath = real;
    std::free(real);
    const size_t slash = folderPath.rfind('/');
    const std::string name = folderPath.substr(slash + 1);
    folderPath.resize(slash == 0 ? 1 : slash);
    int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The name leads to the file that was opened, not to one put there since.
    struct stat named {};
    bool trusted = folder >= 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   named.st_dev == file.st_dev && named.st_ino == file.st_ino;
    while (trusted) {
        struct stat here {};
        struct stat above {};
        const int parent = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        trusted = ::fstat(folder, &here) == 0 && ownersOnly(here) && parent >= 0 && ::fstat(parent, &above) == 0;
        ::close(folder);
        folder = parent;
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
            break;
    }
    if (folder >= 0)
        ::close(folder);
    return trusted;
}

// Starts this program again with only the given environment: from its file as the kernel holds it
// (/proc/self/exe, whatever its path names now) or, where /proc is not mounted, from the path it was
// started by. The file must hold this very program, and one from that path lie where only root may write;
// it starts through the descriptor that was checked, so nothing put in its place meanwhile runs. Returns
// only on failure, with the last reason.
std::string startAgain(char** argv, char* const* environment) {
    const auto* startedBy = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    constexpr const char* kernelsFile = "/proc/self/exe";
    std::string reason = "no path to its own file";
    for (const char* path : {kernelsFile, startedBy}) {
        if (!path)
            continue;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && !holdsThisProgram(fd)) {
            reason = std::string(path) + " holds another program";
        } else if (fd >= 0 && path != kernelsFile && !writableOnlyByRoot(fd, path)) {
            reason = std::string(path) + " may be written by a user other than root";
        } else {
            if (fd >= 0)
                ::fexecve(fd, argv, environment);
            reason = std::string(path) + ": " + std::strerror(errno);
        }
        if (fd >= 0)
            ::close(fd);
    }
    return reason;
}

constexpr char kDefaultRuntimeDir[] = "/run/tervo-tun-helper";
// The app tells this refusal apart by its exit code (PrivilegeBackend::kHelperAlreadyRunning) and text,
// and reads the holder from what follows the text (see holderText).
constexpr char kAlreadyRunning[] = "another TUN helper is already running";
constexpr int kAlreadyRunningExitCode = 4;
// In the runtime folder, kept there: its lock names the helper that holds the folder.
constexpr char kLockFile[] = "helper.lock";

QString systemError(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Opens the folder at an absolute path one component at a time, none of them a link: a link planted in a
// leading part by whoever may write there would lead the helper to another folder. -1 with errno set.
int openFolderWithoutLinks(const QByteArray& path) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& name : path.split('/')) {
        if (fd < 0 || name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// Creates the folder or takes the existing one, never through a link in any part of its path: it must be
// a real folder owned by this user, and is made owner-only. Its parent must be root's or this user's and
// writable by no one else, who could put another folder in its place. Returns an open descriptor, or -1
// with `error` set.
int openRuntimeDir(const QByteArray& path, QString* error) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parent = slash <= 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        *error = QStringLiteral("runtime folder has no name");
        return -1;
    }
    const int parentFd = openFolderWithoutLinks(parent);
    if (parentFd < 0) {
        *error = errno == ELOOP || errno == ENOTDIR || errno == EINVAL
                     ? QStringLiteral("runtime folder's path leads through a link or a file")
                     : systemError("open runtime folder's parent");
        return -1;
    }
    struct stat parentInfo {};
    if (::fstat(parentFd, &parentInfo) != 0 || (parentInfo.st_uid != 0 && parentInfo.st_uid != ::geteuid()) ||
        (parentInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = QStringLiteral("runtime folder's parent is writable by another user");
        ::close(parentFd);
        return -1;
    }
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemError("create runtime folder");
        ::close(parentFd);
        return -1;
    }
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parentFd);
    if (fd < 0) {
        *error = QStringLiteral("runtime folder is not a folder (or is a link)");
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || ::fchmod(fd, 0700) != 0) {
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

// The lock file, never through a link: a regular file of this user's, in the folder openRuntimeDir
// checked, so that only this user (root, under pkexec) wrote what it holds. -1 with `error` set.
int openLockFile(int dirFd, QString* error) {
    const int fd = ::openat(dirFd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = QStringLiteral("runtime folder's lock file is not this user's own file");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The process that holds the lock file's POSIX lock, as the kernel tells it (0 when none does, or it
// lies outside this process's pid namespace). A flock would not name its holder.
pid_t lockHolder(int lockFd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(lockFd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? std::max<pid_t>(probe.l_pid, 0)
                                                                             : 0;
}

// What the holder writes in the lock file once it holds it: itself, the user it serves (pkexec's
// PKEXEC_UID, or the caller of a test's helper) and the process that started it (the app's, pkexec
// having become the helper).
struct HolderRecord {
    long long pid = 0;
    unsigned long long user = 0;
    long long starter = 0;
};

void writeRecord(int lockFd, unsigned long long user) {
    char line[96];
    const int size = std::snprintf(line, sizeof line, "%lld %llu %lld\n", static_cast<long long>(::getpid()),
                                   user, static_cast<long long>(::getppid()));
    if (::ftruncate(lockFd, 0) != 0 || ::pwrite(lockFd, line, size_t(size), 0) != size)
        qWarning().noquote() << "[TunHelper]" << systemError("write the runtime folder's lock file");
}

// Only a whole line counts: the holder may be writing it.
bool readRecord(int lockFd, HolderRecord* record) {
    char line[96] = {};
    const ssize_t size = ::pread(lockFd, line, sizeof line - 1, 0);
    char end = 0;
    return size > 0 && line[size - 1] == '\n' &&
           std::sscanf(line, "%lld %llu %lld%c", &record->pid, &record->user, &record->starter, &end) == 4 &&
           end == '\n';
}

// A process's parent, from /proc; 0 when it cannot be read.
long long parentOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// After kAlreadyRunning: " (process <pid> of user <uid>)", and ", whose app has ended" before the ")"
// when the holder's parent is no longer the process that started it (the app ended, and the holder went
// to another parent). The pid is the kernel's; the rest is the holder's record, taken only when it
// names that very process, and to be believed as the folder is (only root may write there). As much as
// can be told; empty when no holder is known (a helper of an earlier version holds the folder only by
// its flock).
QString holderText(int lockFd) {
    const pid_t pid = lockHolder(lockFd);
    if (pid <= 0)
        return {};
    HolderRecord record;
    if (!readRecord(lockFd, &record) || record.pid != pid)
        return QStringLiteral(" (process %1)").arg(pid);
    const long long parent = parentOf(pid);
    // Read again: the parent is of the process that still holds the folder, not of one given its number.
    const bool appEnded = parent > 0 && parent != record.starter && lockHolder(lockFd) == pid;
    return QStringLiteral(" (process %1 of user %2%3)")
        .arg(pid)
        .arg(record.user)
        .arg(appEnded ? QStringLiteral(", whose app has ended") : QString());
}

// The ending signals reach the loop through this pipe: the handler only writes the signal's number.
int signalPipe[2] = {-1, -1};

extern "C" void onEndingSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool watchSignals() {
    // The terminal's stop and quit keys, and its background read and write stops, are meant for the app.
    ::setsid();
    for (const int ignored : {SIGTSTP, SIGTTIN, SIGTTOU, SIGQUIT})
        std::signal(ignored, SIG_IGN);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int ending : {SIGTERM, SIGHUP, SIGINT})
        if (::sigaction(ending, &action, nullptr) != 0)
            return false;
    return true;
}

// The configuration (node credentials, the controller secret) and the engine's cache.
void removeFiles(int dirFd) {
    for (const char* name : {"config.json", "config.json.new", "cache.db"})
        ::unlinkat(dirFd, name, 0);
}

class Pipe {
public:
    // The next request; Bad also at end of input or on an ending signal (then `signalled()` names it).
    PipeRequest read() {
        for (;;) {
            PipeRequest request = readPipeRequest(m_buffer);
            if (request.kind != PipeRequest::Kind::Incomplete) {
                m_buffer.remove(0, request.length);
                return request;
            }
            if (!fill())
                return {PipeRequest::Kind::Bad, {}, 0};
        }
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

    int signalled() const { return m_signal; }

private:
    bool fill() {
        char chunk[65536];
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            char number = 0;
            if ((fds[1].revents & POLLIN) && ::read(signalPipe[0], &number, 1) == 1) {
                m_signal = number;
                return false;
            }
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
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
    int m_signal = 0;
};

// A helper the caller runs as itself (the tests) starts the engine only in a network namespace that holds
// nothing but loopback, one the test made: TUN mode's routes must never reach the machine's own.
bool onlyLoopback() {
    struct if_nameindex* interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    bool loopbackOnly = true;
    for (const struct if_nameindex* entry = interfaces; entry->if_index != 0; ++entry)
        loopbackOnly = loopbackOnly && std::strcmp(entry->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    return loopbackOnly;
}

} // namespace

int main(int argc, char** argv) {
    // pkexec marks the processes it starts; only a helper that the caller runs as itself (the tests)
    // may choose its runtime folder.
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    const bool startedByPkexec = pkexecUid != nullptr;
    // Nothing from the caller's environment reaches Qt, the engine or anything they load. The engine's
    // runtime reads the environment the process started with, whatever was cleared since: the helper
    // starts itself again with its own environment only.
    if (!onlyOwnEnvironment()) {
        const QByteArray marker = QByteArray("PKEXEC_UID=") + pkexecUid;
        char* const environment[] = {const_cast<char*>(kPath),
                                     startedByPkexec ? const_cast<char*>(marker.constData()) : nullptr,
                                     nullptr};
        const std::string reason = startAgain(argv, environment);
        std::fprintf(stderr, "%s: cannot start again: %s\n", kName, reason.c_str());
        return 1;
    }
    // Started from a descriptor, the kernel may have named the process after it ("3").
    ::prctl(PR_SET_NAME, kName);
    ::clearenv();
    ::setenv("PATH", kPath + 5, 1);
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    if (::chdir("/") != 0 || !watchSignals())
        return 1;

    QByteArray runtimeDir = kDefaultRuntimeDir;
    bool chosenByCaller = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runtime-dir") == 0 && i + 1 < argc && !startedByPkexec &&
            argv[i + 1][0] == '/') {
            runtimeDir = argv[++i];
            chosenByCaller = true;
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
    // One helper per folder: a second would overwrite the first one's files, and its exit remove them.
    // The lock file's POSIX lock tells a refused helper who holds the folder; the folder's flock keeps
    // out, and is kept out by, a helper of an earlier version, which takes only that one.
    const int lockFd = openLockFile(dirFd, &error);
    if (lockFd < 0) {
        qWarning().noquote() << "[TunHelper] Refused:" << error;
        Pipe::reply(errorLine(error));
        return 3;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(lockFd, F_SETLK, &lock) != 0 || ::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
        const QString refusal = QString::fromLatin1(kAlreadyRunning) + holderText(lockFd);
        qWarning().noquote() << "[TunHelper] Refused:" << refusal;
        Pipe::reply(errorLine(refusal));
        return kAlreadyRunningExitCode;
    }
    writeRecord(lockFd, startedByPkexec ? std::strtoull(pkexecUid, nullptr, 10) : ::getuid());
    // The engine reaches the folder as the working directory, the folder held here, never by its name
    // again: what starts is what was checked, even when the name now leads elsewhere.
    if (::fchdir(dirFd) != 0) {
        error = systemError("enter runtime folder");
        qWarning().noquote() << "[TunHelper] Refused:" << error;
        Pipe::reply(errorLine(error));
        return 3;
    }
    const char* const folder = ".";
    const char* const configPath = "config.json";
    // What a helper killed outright (SIGKILL, power loss) could not remove: the folder is this one's now.
    removeFiles(dirFd);
    // The tests' helper runs from the build tree, with the rule sets the build generated.
    const QString rulesDir = QString::fromUtf8(chosenByCaller ? TERVO_BUILD_RULES_DIR : TERVO_RULES_DIR);
    Pipe::reply("ready");

    Pipe pipe;
    bool running = false;
    for (;;) {
        const PipeRequest request = pipe.read();
        if (request.kind == PipeRequest::Kind::Stop) {
            const char* result = EngineLoader::stop();
            running = false;
            Pipe::reply(result && !*result ? QByteArray("ok") : errorLine(QString::fromUtf8(result)));
            continue;
        }
        if (request.kind == PipeRequest::Kind::Unknown) {
            Pipe::reply(errorLine(QStringLiteral("unknown command")));
            continue;
        }
        if (request.kind != PipeRequest::Kind::Start)
            break;
        const std::optional<CheckedConfig> checked = checkTunConfig(
            request.config, QString::fromLatin1(folder), rulesDir, &error);
        if (!checked) {
            qWarning().noquote() << "[TunHelper] Refused:" << error;
            Pipe::reply(errorLine(QStringLiteral("configuration refused: ") + error));
            continue;
        }
        if (running) {
            Pipe::reply(errorLine(QStringLiteral("engine already running")));
            continue;
        }
        if (chosenByCaller && !onlyLoopback()) {
            Pipe::reply(errorLine(
                QStringLiteral("a test helper runs the engine only in a network namespace of its own")));
            continue;
        }
        if (!writeConfig(dirFd, QJsonDocument(checked->config).toJson(QJsonDocument::Compact), &error)) {
            Pipe::reply(errorLine(error));
            continue;
        }
        const char* result = EngineLoader::start(configPath);
        running = result && !*result;
        Pipe::reply(running ? QByteArray("ok") : errorLine(QString::fromUtf8(result ? result : "no result")));
    }

    // The app said nothing more, went away or a signal ended the helper: the tunnel must not outlive it,
    // nor its files.
    if (pipe.signalled())
        qInfo().noquote() << "[TunHelper] Stopping on signal" << pipe.signalled();
    EngineLoader::stop();
    removeFiles(dirFd);
    ::close(dirFd);
    return 0;
}
