#include "diskWriter.h"
#include "log.h"
#include "tempenvironment.h"

#include "sanitizer.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <source_location>

#include <dlfcn.h>
#include <sys/stat.h>

static std::source_location oddLocation(); // defined at the end, under a file name full of placeholders

// The folder's creation at `FolderMaking::folder` logs a line of its own, as a warning there would: once
// as it makes the folder, or each time as it fails to. The test exports mkdir, so Qt's calls come here.
namespace FolderMaking {
enum Way { Quiet, LogsOnce, FailsAndLogs };
std::atomic<Way> way = Quiet;
QByteArray folder; // set before `way`
} // namespace FolderMaking

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
    using Make = int (*)(const char*, mode_t);
    static const auto real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mkdir"));
    const FolderMaking::Way way = FolderMaking::way;
    if (way == FolderMaking::Quiet || FolderMaking::folder != path)
        return real(path, mode);
    if (way == FolderMaking::LogsOnce) {
        const int made = real(path, mode);
        FolderMaking::way = FolderMaking::Quiet;
        Logger() << "said while the folder was made";
        return made;
    }
    Logger() << "said while the folder was not made";
    errno = EACCES;
    return -1;
}

// The lines are written on the disk writer: what was given so far is in the file once it has run.
static QString readLog() {
    DiskWriter::drain();
    QFile file(TempEnvironment::appDataDir() + "/log.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

static QStringList debugLines;
static void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg)
        debugLines << message;
}

class TestLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName("tervo");
        QCoreApplication::setApplicationName("tervo");
    }

    void emptyLineStillNamesItsOrigin() {
        TempEnvironment env;
        QVERIFY(!QDir(TempEnvironment::appDataDir()).exists());
        const int line = __LINE__ + 1;
        { Logger logger; }
        const QString text = readLog();
        QVERIFY(QDir(TempEnvironment::appDataDir()).exists()); // made on demand
        const QString expected = QStringLiteral("[%1:%2] [").arg(QString::fromUtf8(__FILE__)).arg(line);
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        QVERIFY2(text.endsWith("emptyLineStillNamesItsOrigin()]: \n"), qPrintable(text));
    }

    void linesAppendInOrder() {
        TempEnvironment env;
        QDir().mkpath(TempEnvironment::appDataDir());
        QFile earlier(TempEnvironment::appDataDir() + "/log.txt");
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier\n");
        earlier.close();

        Logger() << "first " << 42 << ' ' << QString::fromUtf8("ünï") << ' ' << QByteArray("bytes");
        Logger() << "second";
        const QStringList lines = readLog().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("earlier"));
        QVERIFY(lines[1].endsWith(QString::fromUtf8("]: first 42 ünï bytes")));
        QVERIFY(lines[2].endsWith("]: second"));
        QCOMPARE(lines[3], QString());
    }

    // A line the disk writer logs itself (a failed save's) comes after the lines other threads gave before
    // it, and before those they give after it.
    void linesOfTheWriterKeepTheirPlace() {
        TempEnvironment env;
        QSemaphore given;
        QSemaphore logged;
        DiskWriter::post([&] {
            given.acquire();
            Logger() << "on the writer";
            logged.release();
        });
        Logger() << "posted before";
        given.release();
        logged.acquire();
        Logger() << "posted after";
        const QStringList lines = readLog().split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].endsWith("]: posted before"), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith("]: on the writer"), qPrintable(lines[1]));
        QVERIFY2(lines[2].endsWith("]: posted after"), qPrintable(lines[2]));
    }

    // Owner-only, whether the first line creates the file or an older version left it readable to others.
    void logFileIsOwnerOnly_data() {
        QTest::addColumn<bool>("existingOpenFile");
        QTest::newRow("created by the first line") << false;
        QTest::newRow("left world-readable earlier") << true;
    }

    void logFileIsOwnerOnly() {
        QFETCH(bool, existingOpenFile);
        TempEnvironment env;
        const QString path = TempEnvironment::appDataDir() + "/log.txt";
        if (existingOpenFile) {
            QDir().mkpath(TempEnvironment::appDataDir());
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.close();
            QVERIFY(earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        Logger() << "line";
        DiskWriter::drain();
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions mode = QFile::permissions(path);
        QVERIFY(mode.testFlag(QFileDevice::ReadOwner) && mode.testFlag(QFileDevice::WriteOwner));
        QCOMPARE(int(mode & others), 0);
        QVERIFY(readLog().endsWith("]: line\n"));
    }

    void urlsLoseQueryAndUserInfo() {
        TempEnvironment env;
        Logger() << QUrl("https://user:pw@panel.example/api/subscribe?token=secret#frag");
        QVERIFY2(readLog().endsWith("]: https://panel.example/api/subscribe#frag\n"), qPrintable(readLog()));
    }

    void placeholdersInLocationOrText() {
        TempEnvironment env;
        const std::source_location odd = oddLocation();
        { Logger(odd) << "text %1 %4"; }
        const QString expected = QStringLiteral("[/build/odd%2dir/%3file%4.cpp:") +
                                 QString::number(odd.line()) + "] [" + odd.function_name() +
                                 QStringLiteral("]: text %1 %4\n");
        QCOMPARE(readLog(), expected);
        Debugger debugger(odd);
        debugger << "text %1 %4";
        QCOMPARE(debugger.formatMessage(), expected.chopped(1));
    }

    void debuggerNamesTheCaller() {
        debugLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
        const int line = __LINE__ + 1;
        Debugger() << "hello " << 7;
        qInstallMessageHandler(previous);
        QCOMPARE(debugLines.size(), 1);
        QVERIFY2(
            debugLines[0].startsWith(QStringLiteral("[%1:%2] [").arg(QString::fromUtf8(__FILE__)).arg(line)),
            qPrintable(debugLines[0]));
        QVERIFY(debugLines[0].contains("debuggerNamesTheCaller()"));
        QVERIFY(debugLines[0].endsWith("]: hello 7"));
    }

    // What an append calls may log a line itself (a warning of the folder's creation): the writer goes on,
    // and writes that line after the one appended. A line the append of that line gives again (a folder
    // that cannot be made) is dropped, as the line it was about.
    void lineLoggedWhileTheFolderIsMade_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("folder made") << int(FolderMaking::LogsOnce)
                                     << QStringList{"first", "said while the folder was made"};
        QTest::newRow("folder that cannot be made") << int(FolderMaking::FailsAndLogs) << QStringList{};
    }

    void lineLoggedWhileTheFolderIsMade() {
        QFETCH(int, way);
        QFETCH(QStringList, written);
        TempEnvironment env;
        FolderMaking::folder = QFile::encodeName(TempEnvironment::appDataDir());
        FolderMaking::way = FolderMaking::Way(way);
        Logger() << "first";
        std::atomic<bool> writerFree = false;
        DiskWriter::post([&writerFree] { writerFree = true; });
        // Stuck, the writer would keep every later test and the program's end waiting.
        if (!QTest::qWaitFor([&writerFree] { return writerFree.load(); }, waitMs(30000)))
            qFatal("The log's writer did not come back from a line logged while the folder was made");
        FolderMaking::way = FolderMaking::Quiet;
        QStringList lines = readLog().split('\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.section(QStringLiteral("]: "), -1);
        QCOMPARE(lines, written);
    }

    void unwritableFolderDropsTheLine_data() {
        QTest::addColumn<QString>("blocked"); // relative to the temporary root; made a file or a folder
        QTest::addColumn<bool>("asFolder");
        QTest::newRow("data directory cannot be made") << "data/tervo" << false;
        QTest::newRow("log file is a folder") << "data/tervo/tervo/log.txt" << true;
    }

    void unwritableFolderDropsTheLine() {
        QFETCH(QString, blocked);
        QFETCH(bool, asFolder);
        TempEnvironment env;
        const QString path = env.path(blocked);
        QDir().mkpath(asFolder ? path : QFileInfo(path).path());
        if (!asFolder) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        try {
            Logger() << "lost";
            Logger() << "lost again";
        } catch (...) {
            QFAIL("a log line threw");
        }
        DiskWriter::drain();
        QCOMPARE(QFileInfo(path).isDir(), asFolder);
        QCOMPARE(readLog(), QString());
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"

#line 500 "/build/odd%2dir/%3file%4.cpp"
static std::source_location oddLocation() {
    return std::source_location::current();
}
