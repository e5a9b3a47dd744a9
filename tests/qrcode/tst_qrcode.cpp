/*
 * Drives the single QR code handler from text to saved PNG: the image and data URL it offers are
 * checked by pixels, by its signals and by an external decoder. A chooser callback stands in for
 * the file dialog, which lets a test record the suggested path and script the answers. Handler and
 * callback are shared by all tests, so `init` resets both before each one. Saving finishes on
 * another thread, so tests poll the recorded signals instead of relying on the return value. The
 * private mounts are entered during static initialisation, ahead of `main`, so that threads
 * started later see them.
 */
#include "privatemounts.h"
#include "qrCodeHandler.h"
#include "sanitizer.h"
#include "signalrecorder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What zbarimg reads from a PNG file, as raw bytes; null when it reads nothing.
QByteArray decode(const QString& path) {
    // `-Sbinary` keeps zbarimg from converting the payload to another character set, so the output
    // can be compared byte for byte with the text's UTF-8.
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                           QStringLiteral("-Sbinary"), path});
    // A timeout and a non-zero exit code both give null. The exit code is read only once the
    // process has finished.
    if (!zbar.waitForFinished(waitMs(60000)) || zbar.exitCode() != 0)
        return {};
    QByteArray out = zbar.readAllStandardOutput();
    // Takes off at most one line feed, the one that ends the tool's output; a second one would
    // belong to the payload.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

// Gives a null image for any other prefix, for an empty URL and for data that is not a PNG, so one
// `isNull` check covers them all.
QImage imageFromDataUrl(const QString& url) {
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!url.startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG");
}

// The disk writer, which saves the files, starts later and so shares this namespace's mounts.
const QString privateMounts = PrivateMounts::enter();

} // namespace

class QrCodeTest : public QObject {
    Q_OBJECT

    QrCodeHandler* qr = QrCodeHandler::getInstance();
    // Lives as long as the test object and is shared by its tests, so file names inside it must
    // differ. `saving` makes a folder of its own for each row.
    QTemporaryDir dir;

private slots:
    // An empty text leaves the handler without text or image. The chooser goes too, because the
    // last test's lambda refers to locals that no longer exist.
    void init() {
        qr->setText(QString());
        QrCodeHandler::setSaveFileChooser({});
    }

    // No `init` follows the last test, so its chooser is dropped here.
    void cleanupTestCase() { QrCodeHandler::setSaveFileChooser({}); }

    // The Chinese row needs UTF-8 in the code. The long row has 29 + 900 = 929 characters, well
    // below the 2953 bytes a QR code can hold. The nul row has 6 + 1 + 5 = 12 bytes, and code that
    // treated the text as a C string would stop after 6.
    void decodesBackToTheText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("https://example.com/");
        QTest::newRow("utf-8 chinese") << QStringLiteral("最新官网入口 https://例子.测试/路径");
        QTest::newRow("long url") << QStringLiteral("https://example.com/download?") + QString(900, QLatin1Char('q'));
        QTest::newRow("embedded nul") << QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    }

    void decodesBackToTheText() {
        // A missing decoder fails the test instead of skipping it, so a machine without the tool
        // cannot pass unnoticed.
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QFAIL("zbarimg is missing (zbar-tools)");
        QFETCH(QString, text);
        qr->setText(text);
        QCOMPARE(qr->text(), text);
        const QImage fromUrl = imageFromDataUrl(qr->imageDataUrl());
        QVERIFY(!fromUrl.isNull());
        // The PNG may load in another pixel format, and QImage's comparison takes the format into
        // account, so it is converted first.
        QCOMPARE(fromUrl.convertToFormat(QImage::Format_RGB32), qr->image());
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".png");
        QVERIFY(fromUrl.save(path, "PNG"));
        QCOMPARE(decode(path), text.toUtf8());
    }

    // The smallest QR code has 21 modules a side. With a quiet zone of 4 modules on both sides
    // that makes 29, and at 12 pixels each 29 × 12 = 348; the quiet zone is 4 × 12 = 48 pixels
    // wide.
    void smallestCodeHasItsQuietZone() {
        qr->setText(QStringLiteral("a"));
        const QImage image = qr->image();
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(348, 348));
        // Checks all four borders in one pass: `edge` covers 0 to 47 at the top and left, and `347
        // - edge` covers 347 down to 300 at the bottom and right.
        for (int i = 0; i < 348; ++i) {
            for (int edge = 0; edge < 48; ++edge) {
                QCOMPARE(image.pixel(i, edge), qRgb(255, 255, 255));
                QCOMPARE(image.pixel(edge, i), qRgb(255, 255, 255));
                QCOMPARE(image.pixel(i, 347 - edge), qRgb(255, 255, 255));
                QCOMPARE(image.pixel(347 - edge, i), qRgb(255, 255, 255));
            }
        }
        // The finder pattern's corner module is dark.
        QCOMPARE(image.pixel(48, 48), qRgb(0, 0, 0));
        // Pixels 48 and 59 are the opposite corners of the first 12-pixel module, so both the
        // offset and the scale are checked.
        QCOMPARE(image.pixel(59, 59), qRgb(0, 0, 0));
    }

    void textChanges_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<bool>("hasImage");
        // Blanks around the text are ignored: this trims to `abc`, which is already set, so no
        // signal may come.
        QTest::newRow("same text with blanks") << "abc" << "  abc \n" << QStringList{} << true;
        QTest::newRow("blanks at start") << "" << "   " << QStringList{} << false;
        QTest::newRow("emptied") << "abc" << ""
                                 << QStringList{"textChanged", "imageChanged"} << false;
        QTest::newRow("new text") << "abc" << "abd"
                                  << QStringList{"textChanged", "imageChanged"} << true;
        // 5000 letters exceed the 2953-byte limit. The failure is told first, then the text and
        // the lost image.
        QTest::newRow("too long")
            << "abc" << QString(5000, QLatin1Char('a'))
            << QStringList{"operationFailed", "textChanged", "imageChanged"} << false;
    }

    void textChanges() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, signalNames);
        QFETCH(bool, hasImage);
        qr->setText(before);
        // Made after the first `setText`, so the signals of setting `before` are not recorded.
        SignalRecorder recorder(qr);
        qr->setText(after);
        QCOMPARE(recorder.names(), signalNames);
        QCOMPARE(!qr->imageDataUrl().isEmpty(), hasImage);
        QCOMPARE(!qr->image().isNull(), hasImage);
        if (signalNames.contains(QStringLiteral("operationFailed")))
            QVERIFY(!recorder.arguments("operationFailed").value(0).toString().isEmpty());
    }

    // Without an image the save must fail before the chooser is called. The recorder starts after
    // the overlong text, so the one failure it holds comes from saving.
    void savingWithoutAnImageFails() {
        qr->setText(QString(5000, QLatin1Char('a')));
        bool asked = false;
        QrCodeHandler::setSaveFileChooser([&](const QString&) {
            asked = true;
            return dir.filePath(QStringLiteral("never.png"));
        });
        SignalRecorder recorder(qr);
        QVERIFY(!qr->saveQrCode());
        QVERIFY(!asked);
        QCOMPARE(recorder.names(), QStringList{"operationFailed"});
        QCOMPARE(recorder.arguments("operationFailed").value(0).toString(), QStringLiteral("QR code is unavailable"));
    }

    // The dialog starts in an existing folder, given as an absolute path, whatever the home folder holds.
    // `folders` are made in a fresh home; "<home>" stands for it. A relative HOME is read against the
    // working folder, as Qt does.
    void saveDialogStartFolder_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("relativeHome");
        QTest::addColumn<QString>("start");
        QTest::newRow("pictures") << QStringList{"Pictures", "Downloads"} << false << "<home>/Pictures";
        QTest::newRow("no pictures: downloads") << QStringList{"Downloads"} << false << "<home>/Downloads";
        QTest::newRow("neither: home") << QStringList{} << false << "<home>";
        // The expected folder is still the absolute one, although HOME is only `home` here.
        QTest::newRow("relative home") << QStringList{} << true << "<home>";
    }

    void saveDialogStartFolder() {
        QFETCH(QStringList, folders);
        QFETCH(bool, relativeHome);
        QFETCH(QString, start);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString home = root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        for (const QString& folder : folders)
            QVERIFY(QDir(home).mkpath(folder));
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        const QString oldCurrent = QDir::currentPath();
        // Runs before the temporary folder is removed, also when a check fails, so the process has
        // left that folder by then and later tests see the old environment.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            qputenv("XDG_CONFIG_HOME", oldConfig);
            QDir::setCurrent(oldCurrent);
        });
        if (relativeHome) {
            // With the working folder at the root, the relative `home` names the same folder as
            // the absolute path in the other rows.
            QVERIFY(QDir::setCurrent(root.path()));
            qputenv("HOME", "home");
        } else {
            qputenv("HOME", QFile::encodeName(home));
        }
        // No user-dirs file: the standard folders are the home's Pictures and Downloads.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));

        qr->setText(QStringLiteral("https://example.com/"));
        QString suggested;
        // Records the suggestion, then answers with an empty path, which counts as cancelling:
        // `saveQrCode` returns false and nothing is written.
        QrCodeHandler::setSaveFileChooser([&](const QString& path) {
            suggested = path;
            return QString();
        });
        QVERIFY(!qr->saveQrCode());
        QCOMPARE(suggested, QString(start).replace(QStringLiteral("<home>"), home) + QStringLiteral("/Tervo VPN.png"));
    }

    // `answers` are what the chooser returns, in turn; "<dir>" stands for the temporary folder.
    void saving_data() {
        // An empty `written` means that no file may be saved; `questions` is how often the chooser
        // must be called.
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<int>("questions");
        QTest::newRow("png") << QStringList{} << QStringList{"<dir>/a.png"} << "<dir>/a.png"
                             << QStringList{"qrCodeSaved"} << 1;
        QTest::newRow("capital PNG kept") << QStringList{} << QStringList{"<dir>/b.PNG"} << "<dir>/b.PNG"
                                          << QStringList{"qrCodeSaved"} << 1;
        QTest::newRow("jpg gets .png") << QStringList{} << QStringList{"<dir>/c.jpg"} << "<dir>/c.jpg.png"
                                       << QStringList{"qrCodeSaved"} << 1;
        // The first answer becomes `d.jpg.png`, a file the user never agreed to replace, so the
        // chooser is asked again. Giving that very name the second time is the consent.
        QTest::newRow("suffixed name taken: asked again, confirmed")
            << QStringList{"<dir>/d.jpg.png"} << QStringList{"<dir>/d.jpg", "<dir>/d.jpg.png"}
            << "<dir>/d.jpg.png" << QStringList{"qrCodeSaved"} << 2;
        QTest::newRow("suffixed name taken: asked again, cancelled")
            << QStringList{"<dir>/e.jpg.png"} << QStringList{"<dir>/e.jpg", ""} << "" << QStringList{} << 2;
        QTest::newRow("cancelled") << QStringList{} << QStringList{""} << "" << QStringList{} << 1;
        QTest::newRow("unwritable") << QStringList{} << QStringList{"<dir>/missing/f.png"} << ""
                                    << QStringList{"operationFailed"} << 1;
    }

    void saving() {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, answers);
        QFETCH(QString, written);
        QFETCH(QStringList, signalNames);
        QFETCH(int, questions);
        QTemporaryDir folder;
        const auto resolve = [&](QString path) { return path.replace(QStringLiteral("<dir>"), folder.path()); };
        for (const QString& path : existing) {
            QFile file(resolve(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        qr->setText(QStringLiteral("https://example.com/"));
        QStringList suggestions;
        QrCodeHandler::setSaveFileChooser([&](const QString& suggested) {
            suggestions.append(suggested);
            // The first call gets answer 0, the second answer 1. A call beyond the list is
            // answered with a cancel, which keeps the index in range and leaves it to the count
            // check to report it.
            return suggestions.size() <= answers.size() ? resolve(answers.at(suggestions.size() - 1)) : QString();
        });
        SignalRecorder recorder(qr);
        // A file chosen is written on the disk writer; the signals tell how that went.
        QCOMPARE(qr->saveQrCode(), !signalNames.isEmpty());
        // The unwritable row also returns true from `saveQrCode`, since a path was chosen; its
        // failure arrives only as a signal, hence the polling.
        QTRY_COMPARE(recorder.names(), signalNames);
        QCOMPARE(suggestions.size(), questions);
        QVERIFY2(suggestions.first().endsWith(QStringLiteral("/Tervo VPN.png")), qPrintable(suggestions.first()));
        if (!written.isEmpty()) {
            QCOMPARE(recorder.arguments("qrCodeSaved").value(0).toString(), resolve(written));
            QImage saved(resolve(written), "PNG");
            QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), qr->image());
        }
        // Every prepared file but the one written must still hold `keep`. With an empty `written`
        // no path matches, so all are checked.
        for (const QString& path : existing) {
            if (resolve(path) != resolve(written)) {
                QFile file(resolve(path));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("keep"));
            }
        }
        if (signalNames.contains(QStringLiteral("operationFailed")))
            QCOMPARE(recorder.arguments("operationFailed").value(0).toString(), QStringLiteral("Failed to save QR code"));
    }

    // On a full disk the file chosen keeps what it held, and the failure is told.
    void savingOnAFullDiskKeepsTheFile() {
        const QString folder = dir.filePath(QStringLiteral("full"));
        const QString noDisk = PrivateMounts::mountTmpfs(folder, "size=64k,mode=0700");
        // The mount gives back a reason when it cannot be made, and the test is then skipped. The
        // guard comes after this, so only a mount that exists is undone.
        if (!noDisk.isEmpty())
            QSKIP(qPrintable(noDisk));
        const auto unmount = qScopeGuard([&] { PrivateMounts::unmount(folder); });
        const QString path = folder + QStringLiteral("/code.png");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write("keep"), 4);
        old.close();
        // Comes after `keep` is on the disk, so the old file is whole and there is no room left
        // for a new one.
        QVERIFY(PrivateMounts::fill(folder));
        qr->setText(QStringLiteral("https://example.com/"));
        QrCodeHandler::setSaveFileChooser([&](const QString&) { return path; });
        SignalRecorder recorder(qr);
        // True means only that a file was chosen and handed to the writer; the full disk shows up
        // in the signal awaited next.
        QVERIFY(qr->saveQrCode());
        QTRY_COMPARE(recorder.names(), QStringList{"operationFailed"});
        QCOMPARE(recorder.arguments("operationFailed").value(0).toString(), QStringLiteral("Failed to save QR code"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("keep"));
    }
};

QTEST_MAIN(QrCodeTest)
#include "tst_qrcode.moc"
