/*
 * Checks the start-up helpers with Qt Test: guard names, argument lookup, font order and
 * registration, the window icon, the app data directory and the settings file. Qt Test runs the
 * private slots in declaration order within one process and feeds a slot once per row of its _data
 * partner. State therefore carries over from slot to slot: the application font, the XDG_DATA_HOME
 * variable and the files under one temporary directory. The application names set in
 * initTestCase() must be in place before the path checks, which expect them as directory and file
 * names.
 */
#include "disksettled.h"
#include "startup.h"
#include "utils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QIcon>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

// Pulls the statically linked QML module into this binary; without it, the "import appclient" in
// the settings test would not resolve.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// Resident memory of this process, or -1 where /proc is not there.
qint64 residentBytes() {
    // Files under /proc report a size of 0, so the text is taken with one readAll() rather than by
    // looping until atEnd(), which would stop at once.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line looks like "VmRSS:   2048 kB": dropping the six-character label and trimming
        // leaves "2048 kB", whose first word times 1024 gives 2097152 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test finds a data function by the test's name plus "_data", so rename the two together.
    void guardName_data();
    void guardName();
    void tunEnabledArgument_data();
    void tunEnabledArgument();
    void fontStackOrder_data();
    void fontStackOrder();
    void bundledFontsRegister();
    void faceOfEachCharacter_data();
    void faceOfEachCharacter();
    void windowIconRenders_data();
    void windowIconRenders();

    void appDataDirIsCreatedOnce();
    void appDataDirBlockedByFile();
    void settingsFileIsSharedAndOwnerOnly();
    void settingsFileEndsWithTheValueInMemory();

private:
    // Root for the files the tests make, deleted with the test object. Each user takes its own
    // subdirectory (fresh, blocked, race), so leftovers of one cannot disturb another.
    QTemporaryDir m_dataHome;
};

// A failed check here makes Qt Test skip the test slots, so none runs without a usable temporary
// directory.
void TestStartup::initTestCase() {
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QVERIFY(m_dataHome.isValid());
}

// The rows fix the rule: letters, digits, dot, dash and underscore stay, any other code unit
// becomes one underscore, and "-single-instance" is appended. The application name counts only
// when the package id is empty.
void TestStartup::guardName_data() {
    QTest::addColumn<QString>("packageId");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("package id unchanged") << "com.tervo.app"
                                          << "tervo"
                                          << "com.tervo.app-single-instance";
    QTest::newRow("blank and slash") << "com tervo/app"
                                     << "tervo"
                                     << "com_tervo_app-single-instance";
    // Colon, backslash and asterisk each turn into an underscore, while the dash and the
    // underscore already present survive: "a:b\c*d-e_f" gives "a_b_c_d-e_f".
    QTest::newRow("ascii punctuation") << "a:b\\c*d-e_f"
                                       << "x"
                                       << "a_b_c_d-e_f-single-instance";
    QTest::newRow("empty falls back to app name") << ""
                                                  << "tervo"
                                                  << "tervo-single-instance";
    QTest::newRow("app name sanitised too") << ""
                                            << "my app"
                                            << "my_app-single-instance";
    // Guards against an ASCII-only character test: Chinese letters, an accented letter and an
    // Arabic-Indic digit must all pass unchanged.
    QTest::newRow("non-ascii letters and digits kept")
        << QString::fromUtf8("应用.é٣") << "x" << QString::fromUtf8("应用.é٣-single-instance");
    QTest::newRow("non-ascii symbols replaced") << QString::fromUtf8("a€b\u00a0c") << "x"
                                                << "a_b_c-single-instance";
    // Each UTF-16 code unit of a surrogate pair is replaced on its own.
    QTest::newRow("surrogate pair") << QString::fromUtf8("a😀") << "x"
                                    << "a__-single-instance";
}

void TestStartup::guardName() {
    QFETCH(QString, packageId);
    QFETCH(QString, appName);
    QFETCH(QString, expected);
    QCOMPARE(guardNameFor(packageId, appName), expected);
}

// The flag must equal a whole list element, case included; a prefix match would wrongly accept
// "--tun-enabled=1".
void TestStartup::tunEnabledArgument_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent") << QStringList{"/usr/bin/tervo"} << false;
    QTest::newRow("exact") << QStringList{"/usr/bin/tervo", "--tun-enabled"} << true;
    QTest::newRow("among others") << QStringList{"tervo", "-style", "Basic", "--tun-enabled", "x"} << true;
    QTest::newRow("other case") << QStringList{"tervo", "--TUN-enabled"} << false;
    QTest::newRow("with a value") << QStringList{"tervo", "--tun-enabled=1"} << false;
    QTest::newRow("single dash") << QStringList{"tervo", "-tun-enabled"} << false;
    // The search covers the whole list, element 0 too, so the program path is not skipped.
    QTest::newRow("program path counts") << QStringList{"--tun-enabled"} << true;
}

void TestStartup::tunEnabledArgument() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, expected);
    QCOMPARE(hasTunEnabledArg(arguments), expected);
}

// Expected order: names containing "Inter", then names containing "Noto Sans SC", then the rest.
// Matching ignores letter case, and within each group the input order stays.
void TestStartup::fontStackOrder_data() {
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("bundled fonts") << QStringList{"Noto Sans SC", "Inter"}
                                   << QStringList{"Inter", "Noto Sans SC"};
    QTest::newRow("others last, in order") << QStringList{"Zeta", "Noto Sans SC", "Alpha", "Inter"}
                                           << QStringList{"Inter", "Noto Sans SC", "Zeta", "Alpha"};
    QTest::newRow("any letter case") << QStringList{"noto sans sc", "INTER Display"}
                                     << QStringList{"INTER Display", "noto sans sc"};
    // "Winterthur" contains "inter", so it joins the first group and, being earlier in the list,
    // comes before "Inter" itself.
    QTest::newRow("contained names keep list order")
        << QStringList{"Winterthur", "Noto Sans SC Bold", "Inter", "Noto Sans SC"}
        << QStringList{"Winterthur", "Inter", "Noto Sans SC Bold", "Noto Sans SC"};
    // This name contains both search texts; it must land in the first group and not appear again
    // in the second.
    QTest::newRow("matching both taken once")
        << QStringList{"Noto Sans SC Interface", "Inter"} << QStringList{"Noto Sans SC Interface", "Inter"};
    QTest::newRow("Noto Sans alone is no SC")
        << QStringList{"Noto Sans", "Inter"} << QStringList{"Inter", "Noto Sans"};
    QTest::newRow("none matching") << QStringList{"B", "A"} << QStringList{"B", "A"};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

void TestStartup::fontStackOrder() {
    QFETCH(QStringList, families);
    QFETCH(QStringList, expected);
    QCOMPARE(orderFontFamilies(families), expected);
}

void TestStartup::bundledFontsRegister() {
    // The total size of the bundled fonts is the yardstick for the memory check at the end; a
    // total of zero would mean the font resources are not in the binary.
    qint64 fontBytes = 0;
    for (const QFileInfo& file : QDir(QStringLiteral(":/fonts")).entryInfoList({"*.ttf", "*.otf"}, QDir::Files))
        fontBytes += file.size();
    QVERIFY(fontBytes > 0);
    // Must be read before registerBundledFonts(), or the growth measured later would leave out the
    // registration.
    const qint64 residentBefore = residentBytes();

    // Besides silencing the message, this makes the test fail if exactly this text is not logged,
    // so the order of the families in it is checked as well.
    QTest::ignoreMessage(QtDebugMsg, "[Main] Bundled font stack: QList(\"Inter\", \"Noto Sans SC\")");
    registerBundledFonts();
    QCOMPARE(QGuiApplication::font().families(), QStringList({"Inter", "Noto Sans SC"}));

    // Every bundled weight of both families is there (Medium in the family, not a family of its own),
    // and the CJK face draws Chinese text.
    for (const QString& family : {QStringLiteral("Inter"), QStringLiteral("Noto Sans SC")}) {
        for (const QString& style :
             {QStringLiteral("Regular"), QStringLiteral("Medium"), QStringLiteral("Bold")})
            QVERIFY2(QFontDatabase::styles(family).contains(style), qPrintable(family + u' ' + style));
        QFont medium(family);
        medium.setWeight(QFont::Medium);
        // QFontInfo reports the font really matched, not the one asked for, so a missing Medium
        // face would show up here as another weight.
        QCOMPARE(QFontInfo(medium).weight(), int(QFont::Medium));
    }
    QVERIFY(QFontDatabase::writingSystems(QStringLiteral("Noto Sans SC"))
                .contains(QFontDatabase::SimplifiedChinese));
    const QRawFont cjk = QRawFont::fromFont(QFont(QStringLiteral("Noto Sans SC")));
    for (const QChar c : QString::fromUtf8("连接设置账户，。"))
        QVERIFY2(cjk.supportsCharacter(c), qPrintable(QString(c)));

    // The fonts are read where the binary holds them, not copied into memory (a copy per font, and one
    // more per face in use, came to three times their size).
    // Under AddressSanitizer every allocation the registration makes carries shadow and red zones.
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 allowance = 2;
#else
    constexpr qint64 allowance = 1;
#endif
    // Without /proc the first reading is -1 and the memory check is left out.
    if (residentBefore >= 0) {
        // Growth has to stay below the size of the fonts themselves: with 20 MB of fonts and an
        // allowance of 1, one full copy in memory already fails.
        const qint64 grown = residentBytes() - residentBefore;
        QVERIFY2(grown < allowance * fontBytes, qPrintable(QStringLiteral("resident memory grew by %1 of %2 font bytes")
                                                       .arg(grown)
                                                       .arg(fontBytes)));
    }
}

// With the application font, Latin letters and the ellipsis of an elided line are drawn by Inter (a
// Latin "…", not the CJK midline one) and Chinese characters by Noto Sans SC, whatever the language.
void TestStartup::faceOfEachCharacter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("English, elided") << QStringLiteral("Connecting to the fastest route near you") << 160;
    QTest::newRow("Chinese, elided") << QStringLiteral("正在连接到离你最近的最快线路，请稍候") << 160;
    QTest::newRow("mixed, whole") << QStringLiteral("VIP 线路 Hong Kong 01") << 1000;
}

void TestStartup::faceOfEachCharacter() {
    QFETCH(QString, text);
    QFETCH(int, width);
    // Registration is normally done by the earlier slot; this covers running the test function on
    // its own.
    if (!QGuiApplication::font().families().contains(QStringLiteral("Inter")))
        registerBundledFonts();
    const QFont font = QGuiApplication::font();
    // elidedText() returns a text that fits unchanged, so the row with width 1000 stays whole
    // while the 160 px rows must end in U+2026.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
    if (width < 1000)
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QTextLayout layout(shown, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (int i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        // Chinese punctuation is shared between scripts and does not count as Han, so its blocks
        // are added by range: the full-width comma U+FF0C, for example, falls in the last one.
        const bool cjk = c.script() == QChar::Script_Han || (c.unicode() >= 0x3000 && c.unicode() <= 0x303f) ||
                         (c.unicode() >= 0xff00 && c.unicode() <= 0xffef);
        // Spaces and other punctuation are passed over; the test makes no claim about which face
        // draws them.
        if (!cjk && !c.isLetterOrNumber() && c != QChar(0x2026))
            continue;
        // Asks for the glyphs of this single character, so the face found belongs to it and not to
        // a neighbour: in the mixed row "V" must give Inter and "线" Noto Sans SC.
        const QList<QGlyphRun> runs = layout.glyphRuns(i, 1);
        QVERIFY2(!runs.isEmpty(), qPrintable(QString(c)));
        QCOMPARE(runs.first().rawFont().familyName(),
                 cjk ? QStringLiteral("Noto Sans SC") : QStringLiteral("Inter"));
    }
}

void TestStartup::windowIconRenders_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("16 px") << 16;
    QTest::newRow("256 px") << 256;
}

void TestStartup::windowIconRenders() {
    QFETCH(int, size);
    const QIcon icon(QStringLiteral(":/branding/logo.svg"));
    const QImage image = icon.pixmap(size).toImage();
    // An icon that could not be loaded yields an empty image, which fails here before any pixel is
    // read.
    QCOMPARE(image.size(), QSize(size, size));
    // Drawn, not blank: the shield fills the middle and leaves the top corners clear.
    QVERIFY(qAlpha(image.pixel(size / 2, size / 2)) > 200);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void TestStartup::appDataDirIsCreatedOnce() {
    // Neither "fresh" nor "data" exists yet, so the helper has to create the whole chain of
    // parents. Qt appends the organization and application names, hence the doubled "tervo" below.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.filePath(QStringLiteral("fresh/data"))));
    const QString expected = m_dataHome.filePath(QStringLiteral("fresh/data/tervo/tervo"));
    QVERIFY(!QFileInfo::exists(expected));

    QCOMPARE(ensureAppDataDir(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    // Qt's permission flags are hexadecimal digits, not octal. The mask 0x0777 keeps user, group
    // and other but drops the separate owner digit (0x7000), so the expected value is 0x0700.
    QCOMPARE(QFile::permissions(expected) & 0x0777,
             QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);

    // The marker shows that a second call keeps the existing directory: deleting and recreating it
    // would lose the file.
    QFile marker(expected + QStringLiteral("/marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QCOMPARE(ensureAppDataDir(), expected);
    QVERIFY(marker.exists());
}

void TestStartup::appDataDirBlockedByFile() {
    const QString root = m_dataHome.filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(root));
    // A plain file sits where the organization directory should go, so tervo/tervo cannot be
    // created below it. Unlike removed write permission, this also stops a process running as
    // root.
    QFile blocker(root + QStringLiteral("/tervo"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The variable is not restored, so slots that run after this one still see the blocked
    // directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root));

    try {
        ensureAppDataDir();
        // QFAIL records the failure and returns from the function; it does not throw, so the
        // handler below cannot swallow it.
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to create app data directory"));
    }
}

void TestStartup::settingsFileIsSharedAndOwnerOnly() {
    const QString path = AppSettings::create().fileName();
    QVERIFY(path.endsWith(QStringLiteral("/tervo/tervo.ini")));

    SettingsFile& settings = AppSettings::create();
    settings.setValue(QStringLiteral("Window/width"), 420);
    settings.setValue(QStringLiteral("Window/height"), 870);
    // Both checks that follow look at the file itself, so they have to come after this call.
    settleDisk();
    // Saving replaces the file; it must stay owner-only.
    QCOMPARE(QFile::permissions(path) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A separate object that finds its file from the organization and application names alone; the
    // next check shows it arrives at the same path.
    const QSettings written(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                            QCoreApplication::applicationName());
    QCOMPARE(written.fileName(), path);
    QCOMPARE(written.value(QStringLiteral("Window/width")).toInt(), 420);

    // The interface's settings reach the same keys through the published path, and the back ends see what
    // the interface writes at once.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import appclient\nStoredSettings { category: \"Window\" }",
                      QUrl(QStringLiteral("file:settings.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // The caller owns the created object. Declared after the engine, it is destroyed before it.
    std::unique_ptr<QObject> window(component.create(engine.rootContext()));
    QVERIFY(window);
    // The category supplies the "Window/" prefix, so "width" here and "Window/width" in C++ name
    // the same key once both use this file.
    window->setProperty("fileName", path);
    QVariant width;
    // The fallback passed is 0, so 420 can only come from the stored value.
    QMetaObject::invokeMethod(window.get(), "value", Q_RETURN_ARG(QVariant, width), Q_ARG(QString, "width"),
                              Q_ARG(QVariant, 0));
    QCOMPARE(width.toInt(), 420);
    QMetaObject::invokeMethod(window.get(), "setValue", Q_ARG(QString, "height"), Q_ARG(QVariant, 900));
    // Read without settleDisk() in between: the new 900 must replace the 870 set earlier straight
    // away, not after a save.
    QCOMPARE(settings.value(QStringLiteral("Window/height")).toInt(), 900);
}

// Two threads set the same keys at once: whichever value memory keeps for a key, the file must end with
// it too.
void TestStartup::settingsFileEndsWithTheValueInMemory() {
    const QString path = m_dataHome.filePath(QStringLiteral("race/race.ini"));
    SettingsFile& settings = SettingsFile::at(path);
    constexpr int keys = 1000;
    // Both threads meet before each key, so their two sets of it run at the same moment: they spin rather
    // than sleep, as a woken thread would come too late to meet the other's set.
    std::atomic<int> arrived = 0;
    const auto setAll = [&](int thread) {
        for (int i = 0; i < keys; ++i) {
            const QString key = QStringLiteral("Race/k%1").arg(i);
            arrived.fetch_add(1);
            // Key i needs 2 * (i + 1) arrivals: 2 for key 0, 4 for key 1. One thread alone adds
            // only i + 1, so it cannot run ahead. The test is "less than" because the partner may
            // already have arrived for the next key, raising the count to 3 while this thread
            // still waits for 2.
            while (arrived.load() < 2 * (i + 1))
                std::this_thread::yield();
            // The two threads write different values, 10 and 11 for key 5, so a file that kept the
            // losing one can be told apart.
            settings.setValue(key, i * 2 + thread);
        }
    };
    std::thread first(setAll, 0);
    std::thread second(setAll, 1);
    // Both threads must finish before the disk is settled, so that no set comes after it; they
    // also use this function's locals by reference.
    first.join();
    second.join();
    settleDisk();

    const QSettings written(path, QSettings::IniFormat);
    QStringList apart;
    for (int i = 0; i < keys; ++i) {
        const QString key = QStringLiteral("Race/k%1").arg(i);
        // Either thread may win a key; only a difference between file and memory counts.
        if (written.value(key).toInt() != settings.value(key).toInt())
            apart.append(key);
    }
    // value(0) gives an empty string for an empty list, so building the message is fine when no
    // key differs.
    QVERIFY2(apart.isEmpty(),
             qPrintable(QStringLiteral("%1 keys differ, first %2").arg(apart.size()).arg(apart.value(0))));
}

// Supplies main() with the application object that fonts and pixmaps need. The .moc include
// follows because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
