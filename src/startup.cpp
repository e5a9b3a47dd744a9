#include "startup.h"

#include "credentialStore.h"
#include "diskWriter.h"
#include "ownerOnly.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocalServer>
#include <QResource>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool hasTunEnabledArg(const QStringList& arguments) {
    return arguments.contains(QLatin1String(kTunEnabledArg), Qt::CaseSensitive);
}

QString guardNameFor(const QString& packageId, const QString& applicationName) {
    QString name = packageId.isEmpty() ? applicationName : packageId;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '-' || u == '.' || u == '_';
        if (!ascii && !(u >= 128 && c.isLetterOrNumber()))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral("-single-instance");
}

namespace {

// A real folder (no link) that this user owns and no one else may enter. With `create`, it is made
// when missing, and one of this user's with wider permissions is made owner-only.
bool isPrivateFolder(const QByteArray& path, bool create) {
    if (!path.startsWith('/') ||
        (create && ::mkdir(path.constData(), unixMode(OwnerOnlyFolder)) != 0 && errno != EEXIST))
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    if (own && (info.st_mode & 077) != 0)
        own = create && ::fchmod(fd, unixMode(OwnerOnlyFolder)) == 0;
    ::close(fd);
    return own;
}

} // namespace

QString privateRuntimeFolder() {
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtimeDir, false))
        return QFile::decodeName(runtimeDir);
    // Anyone may have put something under these names first: each is checked before use.
    const QString base =
        QDir::tempPath() + QStringLiteral("/%1-runtime-%2").arg(QLatin1String(kAppName)).arg(::getuid());
    for (int i = 1; i <= 8; ++i) {
        const QString folder = i == 1 ? base : base + QStringLiteral("-%1").arg(i);
        if (isPrivateFolder(QFile::encodeName(folder), true))
            return folder;
    }
    try {
        const QString dataFolder = ensureAppDataDir();
        if (isPrivateFolder(QFile::encodeName(dataFolder), true))
            return dataFolder;
    } catch (const std::exception&) {
    }
    return {};
}

QString guardServerPath(const QString& name) {
    const QString folder = privateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QStringList orderFontFamilies(const QStringList& families) {
    QStringList stack;
    const auto take = [&](auto&& wanted) {
        for (const QString& family : families) {
            if (wanted(family) && !stack.contains(family))
                stack.append(family);
        }
    };
    // Inter first: Latin text and its punctuation (the ellipsis too) come from Inter in every language,
    // and only what Inter lacks, the CJK characters, falls through to Noto Sans SC.
    take([](const QString& f) { return f.contains(QLatin1String("Inter"), Qt::CaseInsensitive); });
    take([](const QString& f) { return f.contains(QLatin1String("Noto Sans SC"), Qt::CaseInsensitive); });
    take([](const QString&) { return true; });
    return stack;
}

void registerBundledFonts() {
    const QDir dir(QStringLiteral(":/fonts"));
    if (!dir.exists())
        return;
    const QStringList files =
        dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return;

    QStringList families;
    for (const QString& file : files) {
        // The fonts are stored uncompressed in the binary: registered by path, Qt would copy each file into
        // the heap, and copy it once more for every face it opens. Handed over in place, only the pages
        // FreeType reads are ever touched.
        const QResource resource(dir.absoluteFilePath(file));
        const int id = resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size())))
                           : QFontDatabase::addApplicationFont(dir.absoluteFilePath(file));
        if (id < 0) {
            qWarning().noquote() << "[Main] Failed to register bundled font" << file;
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            if (!families.contains(family))
                families.append(family);
        }
    }
    if (families.isEmpty())
        return;

    const QStringList stack = orderFontFamilies(families);
    QFont font;
    font.setFamilies(stack);
    QGuiApplication::setFont(font);
    qDebug() << "[Main] Bundled font stack:" << stack;
}

namespace {
constexpr char kMesaCacheSwitch[] = "MESA_SHADER_CACHE_DISABLE";
// What the environment held before keepRenderingOffTheDisk(), while its own value is in place.
std::optional<std::optional<QByteArray>> mesaCacheSwitchBefore;
} // namespace

void keepRenderingOffTheDisk() {
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    if (!mesaCacheSwitchBefore)
        mesaCacheSwitchBefore.emplace(qEnvironmentVariableIsSet(kMesaCacheSwitch)
                                          ? std::optional<QByteArray>(qgetenv(kMesaCacheSwitch))
                                          : std::nullopt);
    // Read when the driver first loads, so set before any window exists.
    qputenv(kMesaCacheSwitch, "true");
}

void giveBackRenderingEnvironment() {
    if (!mesaCacheSwitchBefore)
        return;
    if (const std::optional<QByteArray>& before = *mesaCacheSwitchBefore)
        qputenv(kMesaCacheSwitch, *before);
    else
        qunsetenv(kMesaCacheSwitch);
    mesaCacheSwitchBefore.reset();
}

namespace {

// Written by the signal handler, read on the GUI thread: a handler may do little more than write.
int signalPipe[2] = {-1, -1};

void noteTerminationSignal(int number) {
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals(QObject* context, std::function<void()> quit) {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "[Main] Termination signals are not taken in: no pipe for them";
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [quit = std::move(quit), quitting = false]() mutable {
                         char number = 0;
                         while (::read(signalPipe[0], &number, 1) == 1) {
                             // A session's end may send SIGHUP right after SIGTERM: one quit is enough.
                             const bool first = !std::exchange(quitting, true);
                             qDebug().noquote() << "[Main] Signal" << ::strsignal(number)
                                                << (first ? "came: quitting" : "came while quitting");
                             if (first)
                                 quit();
                         }
                     });
    struct sigaction action {};
    action.sa_handler = &noteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

InstanceLock::InstanceLock(const QString& path) {
    if (!path.isEmpty())
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                      unixMode(OwnerOnlyFile));
    tryTake();
}

InstanceLock::~InstanceLock() {
    if (m_held)
        DiskWriter::drain();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::tryTake() {
    if (!m_held && m_fd >= 0)
        m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    return m_held;
}

namespace {

InstanceProbe probeOnce(const QString& name) {
    InstanceProbe probe;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name, QIODevice::WriteOnly);
    if (!socket->waitForConnected(250)) {
        probe.error = socket->error();
        return probe;
    }
    // The temporary folder is everyone's: whoever listens there first may not be this user's app.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::getuid()) {
        probe.error = QLocalSocket::SocketAccessError;
        return probe;
    }
    socket->write("show\n");
    socket->flush();
    socket->waitForBytesWritten(250);
    socket->disconnectFromServer();
    probe.handedOver = true;
    return probe;
}

InstanceProbe probeUntilSettled(const QString& name, InstanceLock* lock) {
    InstanceProbe probe = probeOnce(name);
    if (!lock || !lock->usable() || lock->held())
        return probe;
    // Another launch holds the lock and listens at once, or is just about to: wait for it to answer,
    // or take its place when it has gone.
    QElapsedTimer timer;
    timer.start();
    while (!probe.handedOver && !lock->tryTake() && timer.elapsed() < 5000) {
        QThread::msleep(50);
        probe = probeOnce(name);
    }
    probe.mayReclaim = lock->held();
    return probe;
}

// The calling thread's time on the CPU and in the run queue so far, from the kernel's scheduler statistics;
// zero where it keeps none.
qint64 runningOrQueuedNs() {
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[0].toLongLong() + fields[1].toLongLong() : 0;
}

} // namespace

InstanceProbe notifyRunningInstance(const QString& name, InstanceLock* lock) {
    // What the probe waited on (the instance's socket, the lock's holder), less the time a loaded machine
    // kept this thread from the CPU: a slow duplicate launch tells in the log whether the probe waited.
    QElapsedTimer clock;
    clock.start();
    const qint64 busyBefore = runningOrQueuedNs();
    const InstanceProbe probe = probeUntilSettled(name, lock);
    const qint64 waitedNs = clock.nsecsElapsed() - (runningOrQueuedNs() - busyBefore);
    qDebug().noquote() << "[Main] Single-instance probe:"
                       << (probe.handedOver ? "handed over" : "no instance answered") << "after waiting"
                       << qMax<qint64>(0, waitedNs / 1000000) << "ms";
    return probe;
}

QLocalServer* listenSingleInstance(const QString& name, const InstanceProbe& probe) {
    auto server = std::make_unique<QLocalServer>();
    if (server->listen(name))
        return server.release();
    // On Unix a crashed run leaves its socket file behind: the probe was refused or found nothing. An
    // instance that is alive but did not answer in time keeps its name, or it could never be reached again.
    const bool stale = probe.mayReclaim && (probe.error == QLocalSocket::ConnectionRefusedError ||
                                            probe.error == QLocalSocket::ServerNotFoundError);
    if (stale)
        QLocalServer::removeServer(name);
    if (server->listen(name))
        return server.release();
    qWarning().noquote() << "[Main] Failed to create single-instance server:" << server->errorString();
    return nullptr;
}

#if QT_CONFIG(xcb)
// Last: Xlib's macros (None, Bool, Status) would change the names in Qt's headers.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

std::atomic<bool> endingForLostDisplay{false};
// Qt's connection, on the GUI thread only. It lives as long as the application object does.
xcb_connection_t* guiConnection = nullptr;

[[noreturn]] void endRunForLostDisplay() {
    if (endingForLostDisplay.exchange(true)) {
        // Another thread ends the run: this one must not go on into what is being ended.
        for (;;)
            ::pause();
    }
    // A sign-in's save still queued for the keychain gets the time a quit gives it, beside the disk writer's
    // last writes.
    CredentialStore::startQuit();
    DiskWriter::stop();
    CredentialStore::waitForQuit();
    std::fflush(nullptr);
    ::_exit(1);
}

// Xlib's own would print and call exit() on this thread; it never returns, so Xlib's exit handler is never
// reached.
int onDisplayIoError(Display*) {
    qWarning().noquote() << "[Main] The connection to the X server broke: ending once the disk writer and "
                            "the keychain's queued calls are done";
    endRunForLostDisplay();
}

// exit() destroys the calling thread's thread_local objects first: Qt's exit(1) on the GUI thread ends the
// run here, before any exit handler runs.
struct EndAtExitForLostDisplay {
    ~EndAtExitForLostDisplay() {
        if (QCoreApplication::instance() && guiConnection && xcb_connection_has_error(guiConnection)) {
            qWarning().noquote() << "[Main] The X server is gone: ending once the disk writer and the "
                                    "keychain's queued calls are done";
            endRunForLostDisplay();
        }
    }
};
thread_local EndAtExitForLostDisplay endAtExitForLostDisplay;

} // namespace

void endRunWhenDisplayGoes() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || guiConnection)
        return;
    guiConnection = x11->connection();
    static_cast<void>(&endAtExitForLostDisplay);
    // For every thread and every connection of the process: Qt's own handler calls Xlib's, which exits.
    XSetIOErrorHandler(&onDisplayIoError);
}
#else
void endRunWhenDisplayGoes() {}
#endif
