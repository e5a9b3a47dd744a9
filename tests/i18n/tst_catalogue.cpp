/*
 * Checks the app's translation catalogues as the QML engine sees them, together with the fonts and
 * QML sources that depend on them. One TranslationsFixture, built before the first test, loads the
 * Translations singleton; the tests read its catalogue objects as JavaScript values or call its
 * lookup functions through the meta-object system. The English catalogue is the reference: its
 * form is checked by itself, and the Chinese ones are then compared with it key by key. Tests that
 * switch the singleton's language set it back to English, because the object is shared. The font
 * and key tests also read the source tree named by TERVO_SOURCE_DIR.
 */
#include "translationsfixture.h"

#include <QDir>
#include <QFile>
#include <QJSValue>
#include <QJSValueIterator>
#include <QLibraryInfo>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Refers to the statically linked plugin of the appclient module, so that the linker keeps it and
// the fixture's document can import the module.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// One catalogue property. The text is empty when the property's value is not a string, so the
// tests that demand a non-empty text also catch values of a wrong type.
struct Entry {
    QString key;
    QString text;
};

// Walks the object's own properties in the iterator's order and keeps that order in the list,
// which lets the Chinese catalogues be compared with the English one by position as well as by
// key.
QList<Entry> entries(const QJSValue& catalogue) {
    QList<Entry> list;
    QJSValueIterator it(catalogue);
    while (it.hasNext()) {
        it.next();
        list.append({it.name(), it.value().isString() ? it.value().toString() : QString()});
    }
    return list;
}

// Lists the marks in order of appearance with repeats kept, so comparing two lists compares order
// and count too: "%2 of %1" gives {"%2", "%1"}. One digit is taken, so "%10" counts as "%1".
QStringList placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("%[0-9]"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

// The translated texts of one of Qt's catalogues (.qm): the UTF-16 strings of its messages section.
QStringList qtCatalogueTexts(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    // Reads a big-endian 32-bit number, or 0 when fewer than four bytes are left, so a truncated
    // file is never read past its end.
    const auto number = [&data](qsizetype at) {
        return at + 4 <= data.size() ? qFromBigEndian<quint32>(data.constData() + at) : quint32(0);
    };
    QStringList texts;
    // A section is a tag byte, a four-byte length and then the data, hence the five bytes that
    // must be left for another round.
    for (qsizetype at = 16; at + 5 <= data.size();) { // past the magic number: tagged sections
        const char section = data[at];
        // Worked out before the offset moves on, and held to the file's size. With a section at 16
        // and a length of 20, the end is 41 and the data starts at 21.
        const qsizetype end = std::min<qsizetype>(data.size(), at + 5 + number(at + 1));
        at += 5;
        if (section != 0x69) { // messages
            at = end;
            continue;
        }
        while (at < end) {
            const char field = data[at++];
            if (field == 1) // end of a message
                continue;
            if (field == 5) { // a hash, no length
                at += 4;
                continue;
            }
            // The other fields carry a length before their data. For a translation tagged at
            // offset 100 with size 4, the size is at 101 to 104, the text at 105 to 108, and the
            // next field starts at 109.
            const quint32 size = number(at);
            at += 4;
            // This length stands for a field without data; adding it to the offset would jump past
            // the rest of the section.
            if (size == 0xFFFFFFFF)
                continue;
            if (field == 3) // a translation
                texts.append(QStringDecoder(QStringDecoder::Utf16BE).decode(data.mid(at, size)));
            at += size;
        }
    }
    return texts;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls each "_data" slot before the
// test of the same name, once per row of which the test then runs.
class CatalogueTest : public QObject {
    Q_OBJECT

private:
    // Declared before the fixture, so it is destroyed after it: the settings path given to the
    // fixture lies in this directory.
    QTemporaryDir dir;
    std::unique_ptr<TranslationsFixture> fixture;

    // The catalogues are properties of the singleton holding JavaScript objects, so the value is
    // unwrapped to a QJSValue that can be iterated and queried.
    QJSValue catalogue(const char* name) const {
        return fixture->translations->property(name).value<QJSValue>();
    }

private slots:
    void initTestCase() {
        fixture = std::make_unique<TranslationsFixture>(dir.filePath(QStringLiteral("tervo.ini")));
        // When initTestCase fails, Qt Test skips the other tests, which is why they use the
        // translations pointer without checking it. The QML errors collected by the fixture become
        // the failure message.
        QVERIFY2(fixture->translations, qPrintable(fixture->errors));
    }

    void englishCatalogueIsWellFormed() {
        const QList<Entry> en = entries(catalogue("en"));
        // Lower-case letters and underscores, starting with a letter; digits are refused.
        static const QRegularExpression keyForm(QStringLiteral("^[a-z][a-z_]*$"));
        for (const Entry& entry : en) {
            QVERIFY2(keyForm.match(entry.key).hasMatch(), qPrintable(entry.key));
            QVERIFY2(!entry.text.isEmpty(), qPrintable(entry.key));
            QVERIFY2(!entry.text.contains(QLatin1Char('\n')), qPrintable(entry.key));
            const QStringList marks = placeholders(entry.text);
            // A text has no mark, one "%1", or "%1" followed by "%2". A repeated "%1", a lone "%2"
            // or the reverse order fails, and the Chinese texts inherit the rule by comparison
            // with these.
            QVERIFY2(marks.isEmpty() || marks == QStringList{"%1"} || marks == (QStringList{"%1", "%2"}),
                     qPrintable(entry.key + QStringLiteral(": ") + entry.text));
        }
    }

    // Both Chinese catalogues hold exactly the English keys, in the English order, with non-empty texts
    // holding the English placeholders; only four texts may equal the English ones.
    void chineseCataloguesFollowEnglish_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("zh") << QByteArray("zh");
        QTest::newRow("zhHant") << QByteArray("zhHant");
    }

    void chineseCataloguesFollowEnglish() {
        QFETCH(QByteArray, name);
        const QList<Entry> en = entries(catalogue("en"));
        const QList<Entry> chinese = entries(catalogue(name.constData()));
        QStringList englishKeys, chineseKeys;
        for (const Entry& entry : en)
            englishKeys.append(entry.key);
        for (const Entry& entry : chinese)
            chineseKeys.append(entry.key);
        // Besides order, this settles that both lists have the same length, which the loop below
        // needs to index them with one counter.
        QCOMPARE(chineseKeys, englishKeys);

        // Works in both directions: these keys must equal the English text, and a key outside the
        // set must differ from it. So "logout" left in English fails, and so does a translated
        // "plan_capacity_summary".
        static const QSet<QString> sameAsEnglish{QStringLiteral("plan_capacity_summary"),
                                                 QStringLiteral("copyright_template"),
                                                 QStringLiteral("subscription_tier_vip"),
                                                 QStringLiteral("points_placeholder")};
        for (int i = 0; i < en.size(); ++i) {
            const Entry& entry = chinese[i];
            QVERIFY2(!entry.text.trimmed().isEmpty(), qPrintable(entry.key));
            QCOMPARE(placeholders(entry.text), placeholders(en[i].text));
            QVERIFY2((entry.text == en[i].text) == sameAsEnglish.contains(entry.key),
                     qPrintable(entry.key + QStringLiteral(": ") + entry.text));
            QVERIFY2(!entry.text.contains(QChar(0x2026)), qPrintable(entry.key + QStringLiteral(" uses …")));
            // The single ellipsis character is refused above; three full stops must be present
            // exactly where the English text has them.
            QCOMPARE(entry.text.contains(QStringLiteral("...")), en[i].text.contains(QStringLiteral("...")));
        }
    }

    // Characters that exist only in the Simplified script: every one the Simplified catalogue uses.
    void traditionalCatalogueHoldsNoSimplifiedCharacter() {
        // A single one of these characters in a Traditional text fails the test. A Simplified-only
        // character newly used in the Simplified catalogue has to be added here to be looked for.
        static const QString simplifiedOnly = QStringLiteral(
            "与专两个为买于仅从价优会传体余储兑关内册净准击创务动励区单发号后吗启员咨围国图处备奖将层属并应开异"
            "当录态总户扫护择换据数断无时显暂机权条来极标检欢没浅浏点状现畅盘码确离积稳级线终绕络继绪续维网联节获"
            "观览计订认记许设访证试询该详语误请读败账购费赚转载较输过还这连选邮里钟链锁错长闭问间阅陆随隐页领频题额验");
        for (const Entry& entry : entries(catalogue("zhHant"))) {
            for (const QChar c : entry.text)
                QVERIFY2(!simplifiedOnly.contains(c), qPrintable(entry.key + QStringLiteral(": ") + c));
        }
    }

    // Texts that are fixed word for word, and the lookups around them.
    void fixedTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        QTest::newRow("zh title") << "zh" << "ticket_subject" << QStringList{} << QStringLiteral("标题");
        // The arguments are filled in by the test, not by the lookup: "60" takes the place of the
        // "%1" in the text returned.
        QTest::newRow("zh resend") << "zh" << "resend_in" << QStringList{"60"} << QStringLiteral("60 秒后重发");
        QTest::newRow("zh wait") << "zh" << "free_plan_claim_wait_hours" << QStringList{"3", "5"}
                                 << QStringLiteral("距离下次领取还有 3 小时 5 分钟。");
        QTest::newRow("zh tier trial") << "zh" << "subscription_tier_vip_trial" << QStringList{}
                                       << QStringLiteral("VIP试用");
        QTest::newRow("zh logout") << "zh" << "logout" << QStringList{} << QStringLiteral("退出");
        // A key that the catalogue lacks is expected back unchanged.
        QTest::newRow("zh unknown key") << "zh" << "no_such_key" << QStringList{} << QStringLiteral("no_such_key");
        QTest::newRow("hant title") << "zh-Hant" << "ticket_subject" << QStringList{} << QStringLiteral("標題");
        QTest::newRow("hant logout") << "zh-Hant" << "logout" << QStringList{} << QStringLiteral("登出");
        QTest::newRow("hant exit keeps 退出") << "zh-Hant" << "exit_application" << QStringList{}
                                             << QStringLiteral("退出應用");
        QTest::newRow("hant resend") << "zh-Hant" << "resend_in" << QStringList{"60"}
                                     << QStringLiteral("60 秒後重發");
        QTest::newRow("hant wait") << "zh-Hant" << "free_plan_claim_wait_hours" << QStringList{"3", "5"}
                                   << QStringLiteral("距離下次領取還有 3 小時 5 分鐘。");
        // This row and the next pin two different words for "reset" in the Traditional catalogue,
        // 重設 and 重置, so making them uniform fails here.
        QTest::newRow("hant reset words differ") << "zh-Hant" << "next_reset_days" << QStringList{}
                                                 << QStringLiteral("重設天數");
        QTest::newRow("hant reset value") << "zh-Hant" << "next_reset_days_value" << QStringList{"4"}
                                          << QStringLiteral("距離下次重置天數 4天");
        QTest::newRow("hant own capacity") << "zh-Hant" << "plan_capacity_summary" << QStringList{"a", "b"}
                                           << QStringLiteral("a · b");
        QTest::newRow("hant tier free") << "zh-Hant" << "subscription_tier_free" << QStringList{}
                                        << QStringLiteral("免費版");
        QTest::newRow("hant unknown key") << "zh-Hant" << "subscription_tier_gold" << QStringList{}
                                          << QStringLiteral("subscription_tier_gold");
    }

    // Looks the key up in the row's language, then fills the arguments in. Each arg() call
    // replaces the lowest-numbered mark left, so for {"3", "5"} the 3 goes to "%1" and the 5 to
    // "%2".
    void fixedTexts() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        fixture->translations->setProperty("currentLanguage", language);
        QVariant result;
        // Functions written in QML without types take and return QVariant, so the argument and the
        // result must be declared as such for the call to find its match.
        QVERIFY(QMetaObject::invokeMethod(fixture->translations, "t", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, key)));
        QString filled = result.toString();
        for (const QString& arg : args)
            filled = filled.arg(arg);
        // Set back before the comparison, because a failing QCOMPARE returns from the test at once
        // and would leave the language to the tests that follow.
        fixture->translations->setProperty("currentLanguage", QStringLiteral("en"));
        QCOMPARE(filled, text);
    }

    void failureTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("text");
        QTest::newRow("zh ticket") << "zh" << "Failed to create ticket" << QStringLiteral("请求失败，请重试");
        // The table's phrase is expected to match despite the capitals and the closing full stop.
        QTest::newRow("zh image, other case and stop")
            << "zh" << "TICKET IMAGE EXCEEDS MAXIMUM SIZE." << QStringLiteral("图片转换后仍大于 1 MB，请选择较小的图片。");
        // A message without a matching phrase is expected back as it came, in its own language.
        QTest::newRow("zh unmatched") << "zh" << "Failed to fetch tickets" << QStringLiteral("Failed to fetch tickets");
        QTest::newRow("hant ticket") << "zh-Hant" << "Failed to create ticket" << QStringLiteral("請求失敗，請重試");
        QTest::newRow("hant image") << "zh-Hant" << "Ticket image exceeds maximum size"
                                    << QStringLiteral("圖片轉換後仍大於 1 MB，請選擇較小的圖片。");
        QTest::newRow("hant unmatched") << "zh-Hant" << "Failed to fetch tickets"
                                        << QStringLiteral("Failed to fetch tickets");
    }

    // Same steps as fixedTexts, through translateError: the raw message goes in, and the language
    // is set back before the comparison.
    void failureTexts() {
        QFETCH(QString, language);
        QFETCH(QString, raw);
        QFETCH(QString, text);
        fixture->translations->setProperty("currentLanguage", language);
        QVariant result;
        QVERIFY(QMetaObject::invokeMethod(fixture->translations, "translateError",
                                          Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, raw)));
        fixture->translations->setProperty("currentLanguage", QStringLiteral("en"));
        QCOMPARE(result.toString(), text);
    }

    // The bundled CJK face must draw every character of both catalogues, and of Qt's Chinese ones that
    // its dialogs show in the interface language, or the text falls back to whatever the system has
    // (often nothing on a bare machine).
    void bundledFontCoversTheCatalogues_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("regular") << QStringLiteral("NotoSansSC-Regular.otf");
        QTest::newRow("medium") << QStringLiteral("NotoSansSC-Medium.otf");
        QTest::newRow("bold") << QStringLiteral("NotoSansSC-Bold.otf");
    }

    void bundledFontCoversTheCatalogues() {
        QFETCH(QString, file);
        // With the variable unset the path starts at "/fonts/", and the check below fails naming
        // it.
        const QString path = qEnvironmentVariable("TERVO_SOURCE_DIR") + QStringLiteral("/fonts/") + file;
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const QRawFont font(path, 16);
        QVERIFY(font.isValid());
        QString missing;
        // Gathers each uncovered character once instead of stopping at the first, so one failure
        // lists all that the face lacks. Characters below the given code are not looked at.
        const auto check = [&](const QString& text, char16_t from) {
            for (const QChar c : text) {
                if (c.unicode() >= from && !font.supportsCharacter(c) && !missing.contains(c))
                    missing.append(c);
            }
        };
        // From 0x80 on: plain ASCII is left out, while accented letters, signs and Chinese
        // punctuation in the app's own texts must be in the face.
        for (const char* name : {"zh", "zhHant"}) {
            for (const Entry& entry : entries(catalogue(name)))
                check(entry.text, 0x80);
        }
        // Of Qt's texts the Chinese characters: their Latin ones and signs come from the Latin face.
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        for (const char* module : {"qtbase", "qtdeclarative"}) {
            for (const char* language : {"zh_CN", "zh_TW"}) {
                const QString path = QStringLiteral("%1/%2_%3.qm").arg(folder, module, language);
                const QStringList texts = qtCatalogueTexts(path);
                // A catalogue that can't be opened or yields no translation gives an empty list;
                // without this check the font would pass with nothing compared.
                QVERIFY2(!texts.isEmpty(), qPrintable(path));
                // 0x2E80 is where Unicode's CJK blocks begin, so "。" (0x3002) is checked and a
                // dash (0x2014) is not.
                for (const QString& text : texts)
                    check(text, 0x2E80);
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // Every key a document of the module looks up by literal, and every tier of the menu's badge.
    void everyKeyUsedByTheInterfaceExists() {
        const QDir qmlDir(qEnvironmentVariable("TERVO_SOURCE_DIR") + QStringLiteral("/qml"));
        // Files directly in the folder are listed, not those in subfolders.
        const QStringList files =
            qmlDir.entryList({QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files);
        // Proves that the folder is the right one: with an empty list, just the three badge keys
        // would be checked.
        QVERIFY2(files.contains(QStringLiteral("Translations.qml")), qPrintable(qmlDir.path()));

        // Matches a call of t with one quoted literal as its sole argument, and captures the key
        // as group 2. The word boundary keeps names that end in t, such as "format(", from
        // matching, while "Translations.t('logout')" does. Keys put together at run time are not
        // seen.
        static const QRegularExpression use(QStringLiteral("\\bt\\(\\s*([\"'])([^\"']*)\\1\\s*\\)"));
        QStringList keys{QStringLiteral("subscription_tier_free"),
                         QStringLiteral("subscription_tier_vip_trial"),
                         QStringLiteral("subscription_tier_vip")};
        // Runs parallel to the keys, entry for entry, so that a failure can name where the key is
        // used; both lists must grow together.
        QStringList usedIn = {QStringLiteral("menu badge"), QStringLiteral("menu badge"),
                              QStringLiteral("menu badge")};
        for (const QString& name : files) {
            QFile file(qmlDir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(file.readAll());
            for (auto it = use.globalMatch(source); it.hasNext();) {
                keys.append(it.next().captured(2));
                usedIn.append(name);
            }
        }
        const QJSValue en = catalogue("en");
        for (int i = 0; i < keys.size(); ++i) {
            const QJSValue text = en.property(keys[i]);
            // Asks for an own property, so a name inherited from JavaScript's Object doesn't pass
            // for a key.
            QVERIFY2(en.hasOwnProperty(keys[i]) && text.isString() && !text.toString().isEmpty(),
                     qPrintable(usedIn[i] + QStringLiteral(": ") + keys[i]));
        }
    }

    // The failure-text table can only match phrases in normal form, and its keys need texts.
    void errorPhraseTableIsConsistent() {
        const QJSValue table = catalogue("errorPhrases");
        const QJSValue en = catalogue("en");
        QSet<QString> keys;
        int phrases = 0;
        QJSValueIterator it(table);
        while (it.hasNext()) {
            it.next();
            ++phrases;
            // The table maps a phrase to a catalogue key. Several phrases may share a key, so the
            // keys go into a set while the phrases are counted one by one.
            const QString key = it.value().toString();
            keys.insert(key);
            QVERIFY2(en.hasOwnProperty(key), qPrintable(key));
            QVariant normal;
            // Normalizing a phrase that is already in normal form must change nothing; an entry
            // that comes out different could not be met by a normalized message.
            QVERIFY(QMetaObject::invokeMethod(fixture->translations, "normalizedErrorPhrase",
                                              Q_RETURN_ARG(QVariant, normal), Q_ARG(QVariant, it.name())));
            QCOMPARE(normal.toString(), it.name());
        }
        // Adding or removing a phrase means changing this count, and the next one too if the
        // number of distinct keys changes.
        QCOMPARE(phrases, 83);
        QCOMPARE(keys.size(), 39);
    }
};

// Creates the application object before the test object, as the QML engine and QRawFont need one
// to exist.
QTEST_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
