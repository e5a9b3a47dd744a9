// A settings file's save on a disk with next to no room: the file is replaced whole or kept as it was.
#include "disksettled.h"
#include "privatemounts.h"
#include "settingsFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The disk writer, which saves the files, starts later and so shares this namespace's mounts.
const QString privateMounts = PrivateMounts::enter();

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    // QSettings' lock file takes the last page, or its copy is cut short where the lock, the copy and the
    // copy's lock took the last three: either way the file keeps what it held, and the log says why.
    // With room again the next change is saved, and the one that failed with it.
    void keptWholeOnAFullDisk_data() {
        QTest::addColumn<int>("freePages");
        QTest::newRow("lock file takes the last page") << 1;
        QTest::newRow("save cut short") << 3;
    }
    void keptWholeOnAFullDisk() {
        QFETCH(int, freePages);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        const QString noDisk = PrivateMounts::mountTmpfs(folder, "size=256k,mode=0700");
        if (!noDisk.isEmpty())
            QSKIP(qPrintable(noDisk));
        const auto unmount = qScopeGuard([&] { PrivateMounts::unmount(folder); });
        const QString path = folder + QStringLiteral("/app.ini");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Auth]\nemail=first@example.com\n");
        }
        const QByteArray before = contentOf(path);
        SettingsFile::forgetForTesting();
        SettingsFile& settings = SettingsFile::at(path);
        QCOMPARE(settings.value(QStringLiteral("Auth/email")).toString(), QStringLiteral("first@example.com"));
        QVERIFY(PrivateMounts::fill(folder, freePages));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Settings\\] Could not write " +
                                                              QRegularExpression::escape(path) + " : "));
        settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("second@example.com"));
        settleDisk();
        QCOMPARE(contentOf(path), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"app.ini", "filler"}));

        QVERIFY(PrivateMounts::unfill(folder));
        settings.setValue(QStringLiteral("Auth/telephone"), QStringLiteral("13800138000"));
        settleDisk();
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Auth/telephone")).toString(), QStringLiteral("13800138000"));
        // The change that failed is not lost: it went with the next save.
        QCOMPARE(written.value(QStringLiteral("Auth/email")).toString(), QStringLiteral("second@example.com"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
