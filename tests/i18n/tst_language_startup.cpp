/*
 * Checks which interface language the program starts in, how a choice is stored, and whether Qt's
 * own dialogs follow it. A test calls freshStores first, fills the stores with writeGroup where it
 * needs stored values, sets the default locale in place of the system's, and only then builds a
 * TranslationsFixture, whose start-up depends on all of these. It then reads or changes the
 * language through the properties and the method of fixture.translations. Results on disk are read
 * through iniStore and legacyStore, which wait for pending writes. The default locale and the
 * QSettings path are process-wide, so cleanup and freshStores reset them between cases.
 */
#include "disksettled.h"
#include "sanitizer.h"
#include "translationsfixture.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// A statically linked plugin has to be named in the executable, or its QML module is not
// registered.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// Stands for a missing key, which an empty string could not do, since a key can be stored with an
// empty value.
const QString kAbsent = QStringLiteral("<absent>");

// The Language group of a settings store, each key as text or kAbsent.
struct LanguageGroup {
    QString language;
    // Kept as text rather than bool so that rows can hold malformed markers such as "True", "yes"
    // or "2".
    QString saved;
};

// An absent field is skipped, not removed from the store, so the store has to be empty beforehand
// for the result to equal the group.
void writeGroup(QSettings& settings, const LanguageGroup& group) {
    if (group.language != kAbsent)
        settings.setValue(QStringLiteral("Language/language"), group.language);
    if (group.saved != kAbsent)
        settings.setValue(QStringLiteral("Language/languagePreferenceSaved"), group.saved);
    // Puts the values in the file now, so that whoever opens the store next finds them there
    // without relying on this object's destruction.
    settings.sync();
}

LanguageGroup readGroup(QSettings& settings) {
    // Also picks up what others have written to the file since this object was opened.
    settings.sync();
    // The check with contains() keeps a missing key apart from an empty one. A boolean true comes
    // back as the text "true", which is what the expected groups hold.
    auto read = [&](const QString& key) {
        return settings.contains(key) ? settings.value(key).toString() : kAbsent;
    };
    return {read(QStringLiteral("Language/language")),
            read(QStringLiteral("Language/languagePreferenceSaved"))};
}

// What Qt's picture dialog says: "Look in", "File name", "Files of type", "Open", "Cancel", without the
// marks of their shortcut keys (which a dialog told of a new language may drop).
QStringList dialogTexts(QFileDialog& dialog) {
    QStringList texts;
    // These are the object names Qt gives the labels inside its widget dialog. They exist only
    // when the dialog is built from Qt's widgets, so callers set DontUseNativeDialog first.
    for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* widget = dialog.findChild<QLabel*>(QLatin1String(label));
        // A label that is not found yields a text such as "<no lookInLabel>", so the comparison
        // fails and shows which one is missing instead of crashing on a null pointer.
        texts << (widget ? widget->text() : QStringLiteral("<no %1>").arg(QLatin1String(label)));
    }
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    for (const QDialogButtonBox::StandardButton button : {QDialogButtonBox::Open, QDialogButtonBox::Cancel})
        texts << (buttons && buttons->button(button) ? buttons->button(button)->text()
                                                     : QStringLiteral("<none>"));
    // Covers both ways of marking a shortcut: "取消(&C)" loses the whole bracket and becomes "取消",
    // while "&Open" loses just the ampersand and becomes "Open".
    static const QRegularExpression mark(QStringLiteral("\\(&.\\)|&"));
    for (QString& text : texts)
        text.remove(mark);
    return texts;
}

// The order has to match that of dialogTexts, as the lists are compared whole. The first entry
// must stay "Look in" and the last "Cancel", because qtTextsFollowTheLanguage picks them with
// first() and last(). A code other than the two Chinese ones gets the English texts.
QStringList expectedDialogTexts(const QString& language) {
    if (language == QLatin1String("zh"))
        return {QStringLiteral("查找范围："), QStringLiteral("文件名称："), QStringLiteral("文件类型："),
                QStringLiteral("打开"), QStringLiteral("取消")};
    if (language == QLatin1String("zh-Hant"))
        return {QStringLiteral("尋找於："), QStringLiteral("檔名："), QStringLiteral("檔案型態："),
                QStringLiteral("開啟"), QStringLiteral("取消")};
    return {QStringLiteral("Look in:"), QStringLiteral("File name:"), QStringLiteral("Files of type:"),
            QStringLiteral("Open"), QStringLiteral("Cancel")};
}

// The default locale, which Qt's dialogs format their dates, times and sizes with, as the language's: its
// language and script ("zh_Hans", "zh_Hant", "en_Latn").
QString localeOf(const QLocale& locale) {
    // The territory is left out on purpose of the comparison: zh_TW and zh_HK both give "zh_Hant",
    // so the result tells the scripts apart and nothing finer.
    return QLocale::languageToCode(locale.language()) + u'_' + QLocale::scriptToCode(locale.script());
}

QString expectedLocale(const QString& language) {
    if (language == QLatin1String("zh"))
        return QStringLiteral("zh_Hans");
    if (language == QLatin1String("zh-Hant"))
        return QStringLiteral("zh_Hant");
    return QStringLiteral("en_Latn");
}

} // namespace

// Lets the test tables carry a LanguageGroup in addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(LanguageGroup)

class LanguageStartupTest : public QObject {
    Q_OBJECT

private:
    // Every case gets its own folder for the INI file and for the default (legacy) store, so no
    // settings cache carries over from the case before.
    std::unique_ptr<QTemporaryDir> dir;
    // Set anew by freshStores and valid until its next call, which deletes the folder the path
    // lies in.
    QString iniPath;

    // Has to run before a case opens a store or builds its fixture, since until then iniPath and
    // the default store still point into the previous case's folder.
    void freshStores() {
        SettingsFile::forgetForTesting();
        // The assignment also destroys the previous QTemporaryDir, which removes that case's
        // folder with its files.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Redirects the store that a plain QSettings() opens, so the tests leave the user's real
        // settings alone. It affects only objects created afterwards.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           dir->filePath(QStringLiteral("legacy")));
        iniPath = dir->filePath(QStringLiteral("ini/tervo.ini"));
        // Makes the "ini" folder but not the file, so withoutAppInfoTheDefaultStoreIsUsed can take
        // the file's absence as proof that nothing was written there.
        QDir().mkpath(QFileInfo(iniPath).path());
    }

    // The files as they are on disk, once the program's writes have reached them.
    static QSettings legacyStore() {
        // Waiting comes before opening, so the new object loads the finished file. QSettings
        // cannot be copied; the return works because the object is built directly in the caller's
        // variable.
        settleDisk();
        return QSettings();
    }
    QSettings iniStore() const {
        settleDisk();
        return QSettings(iniPath, QSettings::IniFormat);
    }

private slots:
    // The default QSettings() finds its file by these two names, so they have to be set before the
    // first legacyStore call.
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    }

    // Runs after each data row, also after a failed one, so a locale set by a test or changed
    // along with the language does not reach the next row.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Columns ini, legacy and locale are the state before start-up; language, preference and
    // iniAfter are what must hold after it. The legacy store has no column for afterwards because
    // startUpLanguage expects it unchanged.
    void startUpLanguage_data() {
        QTest::addColumn<LanguageGroup>("ini");
        QTest::addColumn<LanguageGroup>("legacy");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("preference");
        QTest::addColumn<LanguageGroup>("iniAfter");

        const LanguageGroup none{kAbsent, kAbsent};
        const QString t = QStringLiteral("true");
        auto g = [](const QString& language, const QString& saved) { return LanguageGroup{language, saved}; };

        // Nothing stored: the system locale decides and nothing is written.
        QTest::newRow("locale zh_TW") << none << none << "zh_TW"
                                      << "zh-Hant" << false << none;
        QTest::newRow("locale zh_HK") << none << none << "zh_HK"
                                      << "zh-Hant" << false << none;
        QTest::newRow("locale zh_MO") << none << none << "zh_MO"
                                      << "zh-Hant" << false << none;
        QTest::newRow("locale zh_CN") << none << none << "zh_CN"
                                      << "zh" << false << none;
        QTest::newRow("locale zh_SG") << none << none << "zh_SG"
                                      << "zh" << false << none;
        QTest::newRow("locale en_US") << none << none << "en_US"
                                      << "en" << false << none;
        // A locale that is neither Chinese nor English falls back to "en", still without counting
        // as a preference.
        QTest::newRow("locale ja_JP") << none << none << "ja_JP"
                                      << "en" << false << none;
        QTest::newRow("locale de_DE") << none << none << "de_DE"
                                      << "en" << false << none;

        // "en" without the marker is the old implicit default: the locale decides, nothing written.
        QTest::newRow("ini en, no marker, zh_CN") << g("en", kAbsent) << none << "zh_CN"
                                                  << "zh" << false << g("en", kAbsent);
        // With the marker, "en" is a real choice and wins over the Chinese locale; the row before
        // differs only in the marker and ends in "zh".
        QTest::newRow("ini en, marker true, zh_CN") << g("en", t) << none << "zh_CN"
                                                    << "en" << true << g("en", t);
        // The marker is written back as a boolean, so a textual "1" turns into "true".
        QTest::newRow("ini en, marker \"1\"") << g("en", "1") << none << "zh_CN"
                                              << "en" << true << g("en", t);
        // The marker is matched exactly: "True" is not "true", so the stored "en" is ignored, the
        // locale gives "zh", and the file keeps its odd text.
        QTest::newRow("ini en, marker True") << g("en", "True") << none << "zh_CN"
                                             << "zh" << false << g("en", "True");
        QTest::newRow("ini en, marker yes") << g("en", "yes") << none << "zh_CN"
                                            << "zh" << false << g("en", "yes");
        QTest::newRow("ini en, marker 2") << g("en", "2") << none << "zh_TW"
                                          << "zh-Hant" << false << g("en", "2");
        QTest::newRow("ini en, marker false") << g("en", "false") << none << "zh_CN"
                                              << "zh" << false << g("en", "false");

        // A stored Chinese language predates the marker and counts as a choice; the marker is added.
        QTest::newRow("ini zh, no marker, en_US") << g("zh", kAbsent) << none << "en_US"
                                                  << "zh" << true << g("zh", t);
        QTest::newRow("ini zh-Hant, no marker, zh_CN") << g("zh-Hant", kAbsent) << none << "zh_CN"
                                                       << "zh-Hant" << true << g("zh-Hant", t);

        // Not exactly one of the three codes counts as no stored language.
        QTest::newRow("ini fr, marker") << g("fr", t) << none << "de_DE"
                                        << "en" << false << g("fr", t);
        // Codes are case-sensitive. "ZH" is no stored language, so zh_TW decides, and the invalid
        // value is left in the file rather than corrected.
        QTest::newRow("ini ZH") << g("ZH", kAbsent) << none << "zh_TW"
                                << "zh-Hant" << false << g("ZH", kAbsent);
        QTest::newRow("ini zh-hant") << g("zh-hant", t) << none << "zh_CN"
                                     << "zh" << false << g("zh-hant", t);
        QTest::newRow("ini number") << g("3", t) << none << "en_US"
                                    << "en" << false << g("3", t);

        // The legacy store is read only when the INI file holds no valid language; a choice found
        // there is copied into the INI file.
        QTest::newRow("legacy zh-Hant") << none << g("zh-Hant", kAbsent) << "en_US"
                                        << "zh-Hant" << true << g("zh-Hant", t);
        QTest::newRow("legacy en with marker") << none << g("en", t) << "zh_CN"
                                               << "en" << true << g("en", t);
        // The rule for an unmarked "en" holds for the legacy store too: it is no choice, so
        // nothing is copied and the INI file stays empty.
        QTest::newRow("legacy en without marker") << none << g("en", kAbsent) << "zh_CN"
                                                  << "zh" << false << none;
        // Both stores hold a valid choice here. The INI file wins, and its missing marker is added
        // without taking anything from the legacy pair.
        QTest::newRow("ini zh beats legacy en") << g("zh", kAbsent) << g("en", t) << "en_US"
                                                << "zh" << true << g("zh", t);
        QTest::newRow("ini fr, legacy zh") << g("fr", kAbsent) << g("zh", kAbsent) << "en_US"
                                           << "zh" << true << g("zh", t);
        // The INI marker goes with its missing language: the legacy pair decides alone.
        QTest::newRow("ini marker only, legacy en") << g(kAbsent, t) << g("en", kAbsent) << "zh_CN"
                                                    << "zh" << false << g(kAbsent, t);
        // The counterpart of the row before: an unmarked "zh-Hant" is a choice by itself, so it is
        // copied next to the marker already there.
        QTest::newRow("ini marker only, legacy zh-Hant") << g(kAbsent, t) << g("zh-Hant", kAbsent) << "en_US"
                                                         << "zh-Hant" << true << g("zh-Hant", t);
    }

    // Runs one row: fills both stores, starts the translations once, then compares the language,
    // the preference flag and both stores with the row.
    void startUpLanguage() {
        QFETCH(LanguageGroup, ini);
        QFETCH(LanguageGroup, legacy);
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QFETCH(bool, preference);
        QFETCH(LanguageGroup, iniAfter);

        freshStores();
        {
            // The block closes both stores before the fixture starts, so no test object holds them
            // open while the program reads and writes them.
            QSettings iniSettings = iniStore();
            writeGroup(iniSettings, ini);
            QSettings legacySettings = legacyStore();
            writeGroup(legacySettings, legacy);
        }
        // Has to precede the fixture, because the language is already expected to be settled once
        // the fixture is built.
        QLocale::setDefault(QLocale(locale));

        TranslationsFixture fixture(iniPath);
        // Checked before the first use of the pointer; on failure the collected errors are printed
        // instead.
        QVERIFY2(fixture.translations, qPrintable(fixture.errors));
        QCOMPARE(fixture.translations->property("currentLanguage").toString(), language);
        QCOMPARE(fixture.translations->property("hasLanguagePreference").toBool(), preference);

        QSettings iniSettings = iniStore();
        const LanguageGroup stored = readGroup(iniSettings);
        QCOMPARE(stored.language, iniAfter.language);
        QCOMPARE(stored.saved, iniAfter.saved);
        QSettings legacySettings = legacyStore();
        const LanguageGroup legacyAfter = readGroup(legacySettings);
        // Start-up may copy a choice out of the legacy store but must not alter it: for "legacy
        // zh-Hant" the INI file gains the marker while the legacy pair stays without one.
        QCOMPARE(legacyAfter.language, legacy.language);
        QCOMPARE(legacyAfter.saved, legacy.saved);
    }

    // Choices made at run time reach the INI file at once, as the code plus the boolean marker.
    void choiceIsStored_data() {
        QTest::addColumn<LanguageGroup>("ini");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("stored");

        QTest::newRow("zh-Hant while following the locale") << LanguageGroup{kAbsent, kAbsent} << "zh-Hant"
                                                            << "zh-Hant"
                                                            << "zh-Hant";
        // An unsupported code does not leave the old language in place: with "zh" stored, choosing
        // "fr" switches to "en" and stores that.
        QTest::newRow("unsupported code becomes en") << LanguageGroup{"zh", kAbsent} << "fr"
                                                     << "en"
                                                     << "en";
        QTest::newRow("empty code becomes en") << LanguageGroup{"zh", kAbsent} << ""
                                               << "en"
                                               << "en";
        // Tapping the language the locale gave records it as a choice.
        QTest::newRow("current language without preference") << LanguageGroup{kAbsent, kAbsent} << "zh"
                                                             << "zh"
                                                             << "zh";
    }

    // Makes a choice at run time and then checks the INI file's raw text instead of reading it
    // through QSettings, so the written form itself is tested.
    void choiceIsStored() {
        QFETCH(LanguageGroup, ini);
        QFETCH(QString, choice);
        QFETCH(QString, language);
        QFETCH(QString, stored);

        freshStores();
        {
            QSettings iniSettings = iniStore();
            writeGroup(iniSettings, ini);
        }
        // Gives "zh" when nothing is stored, which is what makes the last row's choice equal to
        // the current language.
        QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
        TranslationsFixture fixture(iniPath);
        QVERIFY2(fixture.translations, qPrintable(fixture.errors));

        // The method is looked up by name at run time, with its argument passed as a QVariant. If
        // no such method is found, invokeMethod returns false and the test fails here.
        QVERIFY(QMetaObject::invokeMethod(fixture.translations, "setLanguagePreference",
                                          Q_ARG(QVariant, choice)));
        QCOMPARE(fixture.translations->property("currentLanguage").toString(), language);
        QVERIFY(fixture.translations->property("hasLanguagePreference").toBool());

        // Read through a fresh file object once the disk writer has saved it.
        settleDisk();
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("[Language]")), qPrintable(text));
        // The line end is part of the match: without it, an expected "zh" would also be found in
        // "language=zh-Hant".
        QVERIFY2(text.contains(QStringLiteral("language=%1\n").arg(stored)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("languagePreferenceSaved=true\n")), qPrintable(text));
    }

    // Qt's own texts (its file dialog's) and the default locale follow the interface language from the start
    // and through a switch, whatever the system's language.
    void qtTextsFollowTheLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("zh, then zh-Hant, on the C locale") << "C"
                                                           << "zh"
                                                           << "zh-Hant";
        // Going back to English is the hard case here, since neither the earlier language nor the
        // system's may show through.
        QTest::newRow("zh, then en, on a Chinese system") << "zh_CN"
                                                          << "zh"
                                                          << "en";
        QTest::newRow("zh-Hant, then zh") << "en_US"
                                          << "zh-Hant"
                                          << "zh";
        QTest::newRow("en on a Chinese system, then zh-Hant") << "zh_CN"
                                                              << "en"
                                                              << "zh-Hant";
    }

    // Opens one dialog before the switch and one after it, since a new dialog takes its texts as
    // it is built while an existing one has to be told of the change.
    void qtTextsFollowTheLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, stored);
        QFETCH(QString, chosen);
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // Without the catalogues the Chinese rows could only fail on their texts, so this stops
        // earlier with a message naming the folder and the package.
        QVERIFY2(
            QFile::exists(folder + QStringLiteral("/qt_zh_CN.qm")),
            qPrintable(
                QStringLiteral("Qt's catalogues are missing in %1 (qt6-translations-l10n)").arg(folder)));

        freshStores();
        {
            QSettings iniSettings = iniStore();
            // The marker is needed for the row that stores "en" on zh_CN: without it the locale
            // would decide and the start language would be "zh".
            writeGroup(iniSettings, LanguageGroup{stored, QStringLiteral("true")});
        }
        QLocale::setDefault(QLocale(locale));
        TranslationsFixture fixture(iniPath);
        QVERIFY2(fixture.translations, qPrintable(fixture.errors));
        QCOMPARE(fixture.translations->property("currentLanguage").toString(), stored);

        QFileDialog open;
        // A native dialog has none of the child labels and buttons that dialogTexts looks up.
        open.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(dialogTexts(open), expectedDialogTexts(stored));
        QCOMPARE(localeOf(QLocale()), expectedLocale(stored));

        QVERIFY(QMetaObject::invokeMethod(fixture.translations, "setLanguagePreference",
                                          Q_ARG(QVariant, chosen)));
        // Compared without waiting: the default locale has to be switched by the time
        // setLanguagePreference returns.
        QCOMPARE(localeOf(QLocale()), expectedLocale(chosen));
        // Asks the installed translators directly, with no dialog involved. For "en" the source
        // text itself is expected back. "Cancel" is looked up under QPlatformTheme, the context Qt
        // keeps its standard button texts in.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), expectedDialogTexts(chosen).first());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), expectedDialogTexts(chosen).last());
        QFileDialog later;
        later.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(dialogTexts(later), expectedDialogTexts(chosen));
        // The one already made is told as well, by a posted event.
        QTRY_COMPARE_WITH_TIMEOUT(dialogTexts(open), expectedDialogTexts(chosen), waitMs(10000));
    }

    // Without a preference a change of currentLanguage stays in memory; with one it is stored.
    void languageChangeIsStoredOnlyWithPreference() {
        freshStores();
        // With empty stores this starts in "en" without a preference, so setting "zh" below is a
        // real change.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        TranslationsFixture fixture(iniPath);
        QVERIFY2(fixture.translations, qPrintable(fixture.errors));

        fixture.translations->setProperty("currentLanguage", QStringLiteral("zh"));
        {
            QSettings iniSettings = iniStore();
            // iniStore has waited for pending writes, so an absent key means that nothing was
            // stored, not that a write was still on its way.
            QCOMPARE(readGroup(iniSettings).language, kAbsent);
        }

        // "zh" is already the current language, so this call changes only whether there is a
        // preference.
        QVERIFY(
            QMetaObject::invokeMethod(fixture.translations, "setLanguagePreference", Q_ARG(QVariant, "zh")));
        // Differs from the "zh" just chosen, so finding "zh-Hant" in the file shows that the
        // property change was stored, not merely the call before it.
        fixture.translations->setProperty("currentLanguage", QStringLiteral("zh-Hant"));
        QSettings iniSettings = iniStore();
        QCOMPARE(readGroup(iniSettings).language, QStringLiteral("zh-Hant"));
        QCOMPARE(readGroup(iniSettings).saved, QStringLiteral("true"));
    }

    // Without appInfo the choice lives in the platform's default store.
    void withoutAppInfoTheDefaultStoreIsUsed() {
        freshStores();
        {
            QSettings legacySettings = legacyStore();
            // An unmarked "zh" counts as a choice, so the en_US locale set below must not win.
            writeGroup(legacySettings, LanguageGroup{QStringLiteral("zh"), kAbsent});
        }
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        // The braces matter: written as QString(), the line would declare a function instead of
        // creating the fixture.
        TranslationsFixture fixture(QString{});
        QVERIFY2(fixture.translations, qPrintable(fixture.errors));
        QCOMPARE(fixture.translations->property("currentLanguage").toString(), QStringLiteral("zh"));

        QVERIFY(QMetaObject::invokeMethod(fixture.translations, "setLanguagePreference",
                                          Q_ARG(QVariant, "zh-Hant")));
        QSettings legacySettings = legacyStore();
        QCOMPARE(readGroup(legacySettings).language, QStringLiteral("zh-Hant"));
        QCOMPARE(readGroup(legacySettings).saved, QStringLiteral("true"));
        // The choice must go to the default store alone, not to both.
        QVERIFY(!QFile::exists(iniPath));
    }
};

// The file dialogs are widgets and need a full QApplication, so the variant without a GUI would
// not do here.
QTEST_MAIN(LanguageStartupTest)
#include "tst_language_startup.moc"
