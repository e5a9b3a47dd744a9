// A settings file as the user's machine leaves it: other users beside, a save killed midway, a hand edit,
// a folder in its place, a disk with next to no room. It is replaced whole or kept as it was, every copy of
// it is the user's alone, and every failure reaches the log file.
#include "disksettled.h"
#include "privatemounts.h"
#include "sanitizer.h"
#include "settingsFile.h"
#include "wholeFile.h"

#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The disk writer, which saves the files, starts later and so shares this namespace's mounts.
const QString privateMounts = PrivateMounts::enter();

// As on most desktops: a file made without a mode of its own is readable by everyone.
constexpr mode_t kUmask = 022;

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QString logText() {
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// How the folder `Unsyncable::folder` (an inode) fails its sync after a rename, while set: `Unread`, it
// cannot be opened, as the kernel refuses a folder its user may write but not read (mode 0333), where root
// may read it all the same; `Unsynced`, its fsync fails.
namespace Unsyncable {
enum How { No, Unread, Unsynced };
std::atomic<How> how = No;
std::atomic<ino_t> folder = 0;

bool refused(How failing, const struct stat& info) {
    return how == failing && S_ISDIR(info.st_mode) && info.st_ino == folder;
}
} // namespace Unsyncable

// Every file made by any thread of this process, with the mode it was made with (the umask taken off). A
// nameless file (O_TMPFILE) is named by its folder. The test defines and exports the C library's calls
// that make files, so Qt's come here first.
namespace Made {
struct File {
    std::string path;
    mode_t mode;
};
std::mutex lock;
std::vector<File> files;

int noting(const char* name, const char* path, int flags, va_list rest) {
    const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = (flags & O_CREAT) || nameless ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    // An open that may make the file, of one that is there already, makes nothing.
    struct stat there {};
    const bool found = ::stat(path, &there) == 0;
    const bool makes = nameless || ((flags & O_CREAT) && !found);
    if (!nameless && (flags & O_DIRECTORY) && found && Unsyncable::refused(Unsyncable::Unread, there)) {
        errno = EACCES;
        return -1;
    }
    using Open = int (*)(const char*, int, ...);
    const int fd = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name))(path, flags, mode);
    if (makes && fd >= 0) {
        const std::lock_guard<std::mutex> locked(lock);
        files.push_back({path, static_cast<mode_t>(mode & ~kUmask)});
    }
    return fd;
}

void forget() {
    const std::lock_guard<std::mutex> locked(lock);
    files.clear();
}

// What was made in `folder`, but lock files (a process id, no setting): name and mode.
QList<QPair<QString, mode_t>> in(const QString& folder) {
    const std::lock_guard<std::mutex> locked(lock);
    QList<QPair<QString, mode_t>> found;
    for (const File& file : files) {
        const QFileInfo info(QString::fromStdString(file.path));
        const bool nameless = info.absoluteFilePath() == QFileInfo(folder).absoluteFilePath();
        if ((nameless || info.absolutePath() == QFileInfo(folder).absoluteFilePath()) &&
            !info.fileName().endsWith(QLatin1String(".lock")))
            found.append({nameless ? QStringLiteral("(nameless)") : info.fileName(), file.mode});
    }
    return found;
}
} // namespace Made

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = Made::noting("open", path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = Made::noting("open64", path, flags, rest);
    va_end(rest);
    return fd;
}

// While set, a link made through /proc/self/fd is refused, as where /proc is missing (some sandboxes).
std::atomic<bool> procLinksRefused = false;

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    if (procLinksRefused && std::strncmp(from, "/proc/self/fd/", 14) == 0) {
        errno = ENOENT;
        return -1;
    }
    using Link = int (*)(int, const char*, int, const char*, int);
    static const auto real = reinterpret_cast<Link>(dlsym(RTLD_NEXT, "linkat"));
    return real(fromFolder, from, toFolder, to, flags);
}

// What the file system was asked to keep, in order: a file's or folder's contents synced (its inode), or a
// name given by rename (its new name).
namespace Kept {
struct Step {
    ino_t synced = 0;
    std::string renamedTo;
};
std::mutex lock;
std::vector<Step> steps;

void note(Step step) {
    const std::lock_guard<std::mutex> locked(lock);
    steps.push_back(std::move(step));
}

std::vector<Step> taken() {
    const std::lock_guard<std::mutex> locked(lock);
    return std::exchange(steps, {});
}
} // namespace Kept

extern "C" int fsync(int fd) {
    struct stat info {};
    const bool found = ::fstat(fd, &info) == 0;
    if (found && Unsyncable::refused(Unsyncable::Unsynced, info)) {
        errno = EIO;
        return -1;
    }
    if (found)
        Kept::note({info.st_ino, {}});
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    const int done = real(from, to);
    if (done == 0)
        Kept::note({0, to});
    return done;
}

// A file of `content` at `path`, made with `mode` whatever the umask.
bool makeFile(const QString& path, const QByteArray& content, mode_t mode = 0600) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(content) == content.size() && ::fchmod(file.handle(), mode) == 0;
}

// The file at `path` as a start finds it: read afresh, and what the start does on the disk writer done.
SettingsFile& started(const QString& path) {
    SettingsFile::forgetForTesting();
    SettingsFile& settings = SettingsFile::at(path);
    settleDisk();
    return settings;
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QRegularExpression writeFailure(const QString& path) {
    return QRegularExpression("^\\[Settings\\] Could not write " + QRegularExpression::escape(path) + " : ");
}

// A small disk of its own over `folder` for the test: empty when mounted, else why not.
QString smallDisk(const QString& folder) {
    return PrivateMounts::mountTmpfs(folder, "size=256k,mode=0700");
}

const char* const SaveVariable = "TERVO_SETTINGS_SAVE";
const char* const FolderVariable = "TERVO_SETTINGS_FOLDER";
const QByteArray kHeld("[Auth]\nemail=first@example.com\n");

// A run of the app that saves one batch of changes to its settings file on a disk of its own, as `save`
// says ("<batch>/<disk>"), then ends as the app does: the disk writer's stop tries once more what failed.
// It says what the save left in the file, and where the run's own end begins.
int runSave(int argc, char** argv, const QByteArray& save) {
    QCoreApplication app(argc, argv);
    const QList<QByteArray> parts = save.split('/');
    const QString folder = qEnvironmentVariable(FolderVariable) + QStringLiteral("/disk");
    if (const QString noDisk = smallDisk(folder); !noDisk.isEmpty()) {
        std::printf("NO DISK %s\n", qPrintable(noDisk));
        return 0;
    }
    const QString path = folder + QStringLiteral("/app.ini");
    if (!makeFile(path, kHeld))
        return 2;
    SettingsFile& settings = SettingsFile::at(path);
    settleDisk();
    const ino_t before = inodeOf(path);
    const QByteArray disk = parts.value(1);
    // "full:N": the disk full but for N pages of 4 KiB.
    if ((disk.startsWith("full:") && !PrivateMounts::fill(folder, disk.mid(5).toInt())) ||
        (disk == "read-only" && !PrivateMounts::makeReadOnly(folder)))
        return 2;
    {
        // One batch: the writer takes every change given while it is held.
        const DiskWriterHeld held;
        const QByteArray batch = parts.value(0);
        if (batch == "remove absent") {
            settings.remove(QStringLiteral("Auth/token"));
        } else if (batch == "set and remove") {
            settings.setValue(QStringLiteral("Auth/token"), QStringLiteral("secret"));
            settings.remove(QStringLiteral("Auth/token"));
        } else {
            settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("second@example.com"));
        }
    }
    settleDisk();
    std::printf("SAVED, the file %s\n",
                inodeOf(path) == before && contentOf(path) == kHeld ? "untouched" : "changed");
    std::fflush(stdout);
    return 0;
}

class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ::umask(kUmask); }

    // Under a umask that lets others read what is made, the file and every copy its save makes are the
    // user's alone from the first byte: made so, not narrowed after (whoever opened one meanwhile would
    // keep reading). Also once the file was deleted while the app runs, and where an older version left it
    // readable to others.
    void everyCopyIsOwnerOnly_data() {
        QTest::addColumn<int>("modeBefore");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("owner-only file") << 0600 << false;
        QTest::newRow("file readable by others") << 0644 << false;
        QTest::newRow("file deleted while running") << 0600 << true;
    }
    void everyCopyIsOwnerOnly() {
        QFETCH(int, modeBefore);
        QFETCH(bool, deleted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.ini"));
        QVERIFY(makeFile(path, "[Auth]\nemail=first@example.com\n", static_cast<mode_t>(modeBefore)));
        SettingsFile& settings = started(path);
        if (deleted)
            QVERIFY(QFile::remove(path));

        Made::forget();
        settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("second@example.com"));
        settleDisk();
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Auth/email").toString(), "second@example.com");
        QCOMPARE(modeOf(path), 0600u);
        // The scratch copy, QSettings' own temporary, and the file's replacement.
        const QList<QPair<QString, mode_t>> made = Made::in(dir.path());
        QVERIFY2(made.size() >= 3, qPrintable(QString::number(made.size())));
        for (const auto& [name, mode] : made)
            QVERIFY2(mode == 0600, qPrintable(QStringLiteral("%1 made %2").arg(name).arg(mode, 0, 8)));
    }

    // What a save killed midway leaves beside the file (its scratch and read-back copies, the lock and
    // temporary QSettings made for the copy, a lock whose process is gone) goes at the next start; nothing
    // else in the folder is touched.
    void leftoversGoAtTheStart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.ini"));
        QVERIFY(makeFile(path, "[Auth]\nemail=first@example.com\n"));
        const QStringList leftovers{"app.ini.0123456789abcdef", "app.ini.0123456789abcdef-read",
                                    "app.ini.0123456789abcdef.lock", "app.ini.0123456789abcdef.Ab12Cd"};
        const QStringList others{"app.ini",
                                 "app.ini.backup",
                                 "app.ini.bak.lock",
                                 "app.ini.0123456789abcde",
                                 "app.ini.0123456789ABCDEF",
                                 "other.ini.0123456789abcdef"};
        for (const QString& name : leftovers + others)
            if (name != QLatin1String("app.ini"))
                QVERIFY(makeFile(dir.filePath(name), "[Auth]\nemail=first@example.com\n"));
        // A lock as a save writes it, of a process that has ended.
        QByteArray lock;
        {
            QLockFile held(path + QStringLiteral(".lock"));
            QVERIFY(held.lock());
            lock = contentOf(path + QStringLiteral(".lock"));
        }
        const pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        QCOMPARE(::waitpid(gone, nullptr, 0), gone);
        lock.replace(0, lock.indexOf('\n'), QByteArray::number(gone));
        QVERIFY(makeFile(path + QStringLiteral(".lock"), lock));

        started(path);
        QStringList expected = others;
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    // A hand edit QSettings cannot parse in full: the start says which file, and a change is saved all the
    // same, with what could be read.
    void unparsableLineStillSaves_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("line with no =") << QByteArray("[Auth]\nemail=first@example.com\njunk line\n");
        QTest::newRow("# comment") << QByteArray("[Auth]\n# note\nemail=first@example.com\n");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[Auth]\nemail=first@example.com\n");
        QTest::newRow("section with no ]")
            << QByteArray("[Auth]\nemail=first@example.com\n[Window\nheight=5\n");
        QTest::newRow("line cut short") << QByteArray("[Auth]\nemail=first@example.com\n[Window]\nwid");
    }
    void unparsableLineStillSaves() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.ini"));
        QVERIFY(makeFile(path, content));
        // Another reader of the file first, as the app's own look-up of its name is.
        QVERIFY(QSettings(path, QSettings::IniFormat).contains(QStringLiteral("Auth/email")));
        const QString told = "[Settings] Settings file could not be read in full (a line it cannot parse); "
                             "its unreadable entries use defaults: " +
                             path;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(told));
        SettingsFile& settings = started(path);
        QVERIFY(logText().contains(told));

        QTest::failOnWarning(writeFailure(path));
        settings.setValue(QStringLiteral("Window/width"), 900);
        settleDisk();
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Window/width")).toInt(), 900);
        QCOMPARE(written.value(QStringLiteral("Auth/email")).toString(), QStringLiteral("first@example.com"));
        QCOMPARE(written.status(), QSettings::NoError);
    }

    // A folder where the file would be keeps its mode through the start and a save that cannot be made.
    void folderInPlaceKeepsItsMode() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.ini"));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^\\[Settings\\] Settings file could not be read in full"));
        SettingsFile& settings = started(path);
        QTest::ignoreMessage(QtWarningMsg, writeFailure(path));
        settings.setValue(QStringLiteral("Window/width"), 900);
        settleDisk();
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(modeOf(path), 0755u);
    }

    // A batch that changes nothing in the file (a key it lacks removed, as a sign-in's save begins; a key set
    // and removed again) is a save like any other: no failure said, the file untouched, nothing tried again
    // as the run ends. A save that fails (a full disk, a read-only folder, a copy cut short) is said, the
    // file kept whole, and tried once more at the end, where it fails again.
    void saveFailsOnlyWhenItDoes_data() {
        QTest::addColumn<QByteArray>("save");
        QTest::addColumn<int>("failuresAtTheSave");
        QTest::addColumn<int>("failuresAtTheEnd");
        QTest::newRow("a key the file lacks removed") << QByteArray("remove absent/") << 0 << 0;
        QTest::newRow("a key set and removed") << QByteArray("set and remove/") << 0 << 0;
        // Room for the lock and the scratch copy, none for QSettings' own save of it.
        QTest::newRow("full disk") << QByteArray("set/full:2") << 1 << 1;
        QTest::newRow("read-only folder") << QByteArray("set/read-only") << 1 << 1;
        // Room for QSettings' save too, whose last bytes do not reach the disk.
        QTest::newRow("copy cut short") << QByteArray("set/full:3") << 1 << 1;
    }
    void saveFailsOnlyWhenItDoes() {
        QFETCH(QByteArray, save);
        QFETCH(int, failuresAtTheSave);
        QFETCH(int, failuresAtTheEnd);
        QTemporaryDir dir;
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(SaveVariable), QString::fromLatin1(save));
        environment.insert(QString::fromLatin1(FolderVariable), dir.path());
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(run.waitForFinished(waitMs(60000)));
        const QString output = QString::fromUtf8(run.readAll());
        if (output.startsWith(QLatin1String("NO DISK ")))
            QSKIP(qPrintable(output));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
        const qsizetype saved = output.indexOf(QLatin1String("SAVED, the file untouched\n"));
        QVERIFY2(saved >= 0, qPrintable(output));
        const QString failure = "[Settings] Could not write " + dir.path() + "/disk/app.ini : ";
        QCOMPARE(output.left(saved).count(failure), failuresAtTheSave);
        QCOMPARE(output.mid(saved).count(failure), failuresAtTheEnd);
    }

    // The file put in place whole and owner-only, from the first byte of its new copy, and the folder synced
    // after the rename (a power cut then keeps the new file); also where the nameless copy cannot be linked
    // through /proc (a sandbox without it): a named copy stands in.
    void wholeFileWrite_data() {
        QTest::addColumn<bool>("linkRefused");
        QTest::newRow("nameless copy linked") << false;
        QTest::newRow("link through /proc refused") << true;
    }
    void wholeFileWrite() {
        QFETCH(bool, linkRefused);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QVERIFY(makeFile(path, "{\"old\": true}", 0644));
        const QByteArray content(100000, 'x');
        Made::forget();
        Kept::taken();
        procLinksRefused = linkRefused;
        const QString failure =
            writeWholeFile(path, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        procLinksRefused = false;
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(contentOf(path), content);
        QCOMPARE(modeOf(path), 0600u);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
        const QList<QPair<QString, mode_t>> made = Made::in(dir.path());
        for (const auto& [name, mode] : made)
            QVERIFY2(mode == 0600, qPrintable(QStringLiteral("%1 made %2").arg(name).arg(mode, 0, 8)));
        // Where the link was refused, a named copy stood in.
        const auto named = [](const QPair<QString, mode_t>& file) { return file.first != "(nameless)"; };
        QCOMPARE(std::any_of(made.begin(), made.end(), named), linkRefused);
        const std::vector<Kept::Step> kept = Kept::taken();
        const auto renamed = std::find_if(kept.begin(), kept.end(), [&path](const Kept::Step& step) {
            return step.renamedTo == path.toStdString();
        });
        QVERIFY(renamed != kept.end());
        const auto folderSynced = [folder = inodeOf(dir.path())](const Kept::Step& step) {
            return step.synced == folder;
        };
        QVERIFY2(std::any_of(renamed, kept.end(), folderSynced), "no sync of the folder after the rename");
    }

    // A folder whose entry of the new file cannot be synced: one its user may write but not read, or whose
    // sync fails. The file is in place, whole: the write succeeded, and the folder is one line of the log.
    void wholeFileInAFolderThatCannotBeSynced_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("folder that cannot be read") << int(Unsyncable::Unread);
        QTest::newRow("folder whose sync fails") << int(Unsyncable::Unsynced);
    }
    void wholeFileInAFolderThatCannotBeSynced() {
        QFETCH(int, how);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("qr-code.png"));
        const QByteArray content(100000, 'p');
        settleDisk();
        const qsizetype logged = logText().size();
        const QByteArray folder = QFile::encodeName(dir.path());
        if (how == Unsyncable::Unread)
            QVERIFY(::chmod(folder.constData(), 0333) == 0);
        const auto readable = qScopeGuard([&folder] { ::chmod(folder.constData(), 0700); });
        Unsyncable::folder = inodeOf(dir.path());
        Unsyncable::how = Unsyncable::How(how);
        const QString told = "[Files] Wrote " + path + ", but its folder could not be synced: ";
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(told)));
        const QString failure = writeWholeFile(path, content);
        Unsyncable::how = Unsyncable::No;
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(contentOf(path), content);
        settleDisk();
        const QStringList lines = logText().mid(logged).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(told), qPrintable(lines[0]));
    }

    // QSettings' lock file takes the last page, or its copy is cut short where the lock, the copy and the
    // copy's lock took the last three: either way the file keeps what it held, and the log and the log
    // file say why. With room again the next change is saved, and the one that failed with it.
    void keptWholeOnAFullDisk_data() {
        QTest::addColumn<int>("freePages");
        QTest::newRow("lock file takes the last page") << 1;
        QTest::newRow("save cut short") << 3;
    }
    void keptWholeOnAFullDisk() {
        QFETCH(int, freePages);
        const QByteArray content("[Auth]\nemail=first@example.com\n");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        if (const QString noDisk = smallDisk(folder); !noDisk.isEmpty())
            QSKIP(qPrintable(noDisk));
        const auto unmount = qScopeGuard([&] { PrivateMounts::unmount(folder); });
        const QString path = folder + QStringLiteral("/app.ini");
        QVERIFY(makeFile(path, content));
        SettingsFile& settings = started(path);
        QCOMPARE(settings.value(QStringLiteral("Auth/email")).toString(), QStringLiteral("first@example.com"));
        QVERIFY(PrivateMounts::fill(folder, freePages));

        QTest::ignoreMessage(QtWarningMsg, writeFailure(path));
        settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("second@example.com"));
        settleDisk();
        QCOMPARE(contentOf(path), content);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"app.ini", "filler"}));
        QVERIFY(logText().contains("[Settings] Could not write " + path + " : "));

        QVERIFY(PrivateMounts::unfill(folder));
        settings.setValue(QStringLiteral("Auth/telephone"), QStringLiteral("13800138000"));
        settleDisk();
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Auth/telephone")).toString(), QStringLiteral("13800138000"));
        // The change that failed is not lost: it went with the next save.
        QCOMPARE(written.value(QStringLiteral("Auth/email")).toString(), QStringLiteral("second@example.com"));
    }

    // A change whose save failed on a full disk, and no change after it: room comes back, the run ends,
    // and the change is in the file. Last: it stops the disk writer.
    void failedChangeIsTriedAgainAtTheEnd() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        if (const QString noDisk = smallDisk(folder); !noDisk.isEmpty())
            QSKIP(qPrintable(noDisk));
        const auto unmount = qScopeGuard([&] { PrivateMounts::unmount(folder); });
        const QString path = folder + QStringLiteral("/app.conf");
        QVERIFY(makeFile(path, "[Theme]\ndarkMode=false\n"));
        SettingsFile& settings = started(path);
        QVERIFY(PrivateMounts::fill(folder));
        QTest::ignoreMessage(QtWarningMsg, writeFailure(path));
        settings.setValue(QStringLiteral("Theme/darkMode"), true);
        settleDisk();
        QVERIFY(PrivateMounts::unfill(folder));

        DiskWriter::stop();
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Theme/darkMode").toBool(), true);
    }
};

int main(int argc, char** argv) {
    if (const QByteArray save = qgetenv(SaveVariable); !save.isEmpty())
        return runSave(argc, argv, save);
    QCoreApplication app(argc, argv);
    TestSettingsFile test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsfile.moc"
