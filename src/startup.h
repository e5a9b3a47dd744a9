#pragma once

#include "appconstants.h"

#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;
class QObject;

// Given by the elevated relaunch; such a process runs beside the one that launched it.
inline constexpr const char* kTunEnabledArg = "--tun-enabled";

// True when the exact argument "--tun-enabled" is among the arguments (program path included).
bool hasTunEnabledArg(const QStringList& arguments);

// The single-instance channel's name: the package identifier (or the application name when it is
// empty) with every code unit outside [A-Za-z0-9._-] and non-ASCII letters/digits replaced by "_",
// followed by "-single-instance".
QString guardNameFor(const QString& packageId, const QString& applicationName);

// A folder that only this user may enter, for the channel and its lock: $XDG_RUNTIME_DIR when it is this
// user's private folder; else "tervo-runtime-<uid>" in the temporary folder, created owner-only. That one
// is checked, since anyone may create names there: when another user owns it or it is no real folder
// (a link, a file), the same name with "-2" to "-8" is tried, and last the application-data folder.
// Empty when there is none.
QString privateRuntimeFolder();

// Where the channel of `name` lives: in privateRuntimeFolder(); empty when there is none.
QString guardServerPath(const QString& name);

// Families ordered for the application font: "Inter" ones first, then "Noto Sans SC" ones, then the
// rest, each pass in list order.
QStringList orderFontFamilies(const QStringList& families);

// Registers every *.ttf/*.otf under ":/fonts" and makes their families the application font stack.
void registerBundledFonts();

// Qt's renderer keeps compiled shader programs in a cache folder and waits for each file to reach the disk,
// on the thread that draws: beside a busy disk the window froze for seconds. Mesa's GL driver keeps a cache
// of its own there: the thread that draws looks each new shader up in its folders, and writes its key into
// the cache's index, a file mapped shared, while the driver's cache thread makes files and folders there.
// Beside a busy disk those wait for the file system's own blocks, the thread that draws behind them, and the
// GUI thread behind the frame. Both caches are turned off; the window's few shaders are compiled at each
// start. Called before the first window is drawn.
void keepRenderingOffTheDisk();
// Mesa reads its switch once, as the process's first GL context is made (Qt Quick makes one as it creates its
// first window): the environment is then given back as it was, so the programs the app starts (a browser
// opened for a link) keep their own cache. Called once the first window exists.
void giveBackRenderingEnvironment();

// SIGTERM (a desktop session's end, `kill`), SIGINT and SIGHUP end the run through `quit`, called on the
// thread of `context` from its event loop, as the user's own quit: what the run gave the disk writer still
// reaches the disk, and a helper is let go as at any quit. Later ones of these signals, while the quit is
// under way, change nothing. Installed once, from the GUI thread.
void quitOnTerminationSignals(QObject* context, std::function<void()> quit);

// When the X server goes away, Qt's X11 plugin ends the program with exit(1) on the GUI thread, and Xlib does
// the same on whichever thread meets the broken connection, the render thread too: two exit() at once crash
// in the exit handlers. Here the first thread that meets the loss ends the run, once: what was given to the
// disk writer is written and the database closed, the keychain's queued calls (a sign-in's save) run within
// the bound a quit gives them, then the process ends at once with status 1, running no exit handler (the
// render thread may still be inside the GL driver, whose own handler frees what it uses). Any other thread
// that meets the loss meanwhile waits for that end. Installed once, from the GUI thread, after the
// application object; does nothing on another platform.
void endRunWhenDisplayGoes();

// The lock that makes "probe, then listen" one step: the launch that holds it owns the channel's name
// (beside which the lock file lies) for its whole run, so two launches at the same instant never both
// listen. Not inherited by programs the app starts.
class InstanceLock {
public:
    explicit InstanceLock(const QString& path);
    // A held lock is let go only once what this run gave the disk writer is written: the launch that takes
    // it next reads the settings and plans of this run, all of them.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another launch holds it (or when the file could not be opened: see usable()).
    bool held() const { return m_held; }
    bool usable() const { return m_fd >= 0; }
    // Takes the lock when its holder is gone; returns held().
    bool tryTake();

private:
    int m_fd = -1;
    bool m_held = false;
};

// Outcome of asking a running instance to show its window.
struct InstanceProbe {
    bool handedOver = false;
    QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
    // A name that no one answers on is a crashed run's and may be removed: true unless another launch
    // holds the lock.
    bool mayReclaim = true;
};

// Connects to `name` (up to 250 ms), writes "show\n" (up to 250 ms) and disconnects. A listener of
// another user is told nothing and counts as no instance (error SocketAccessError). With `lock` held by
// another launch, which is about to listen, asks again until it answers, or its holder is gone and the
// lock taken here, for up to 5 seconds. Logs the outcome and the time the probe waited, its time in a
// loaded machine's run queue left out.
InstanceProbe notifyRunningInstance(const QString& name, InstanceLock* lock = nullptr);

// Listens on `name`; returns the server, or null (with the warning logged) when it cannot. A stale
// name is removed before the one retry, but never one that a live, merely busy instance still owns,
// nor while another launch holds the lock.
QLocalServer* listenSingleInstance(const QString& name, const InstanceProbe& probe);
