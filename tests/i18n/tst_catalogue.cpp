#include "translationsfixture.h"

#include <QDir>
#include <QFile>
#include <QJSValue>
#include <QJSValueIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

struct Entry {
    QString key;
    QString text;
};

QList<Entry> entries(const QJSValue& catalogue) {
    QList<Entry> list;
    QJSValueIterator it(catalogue);
    while (it.hasNext()) {
        it.next();
        list.append({it.name(), it.value().isString() ? it.value().toString() : QString()});
    }
    return list;
}

QStringList placeholders(const QString& text) {
    static const QRegularExpression re(QStringLiteral("%[0-9]"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

} // namespace

class CatalogueTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<TranslationsFixture> fixture;

    QJSValue catalogue(const char* name) const {
        return fixture->translations->property(name).value<QJSValue>();
    }

private slots:
    void initTestCase() {
        fixture = std::make_unique<TranslationsFixture>(dir.filePath(QStringLiteral("tervo.ini")));
        QVERIFY2(fixture->translations, qPrintable(fixture->errors));
    }

    void englishCatalogueIsWellFormed() {
        const QList<Entry> en = entries(catalogue("en"));
        QCOMPARE(en.size(), 313);
        static const QRegularExpression keyForm(QStringLiteral("^[a-z][a-z_]*$"));
        for (const Entry& entry : en) {
            QVERIFY2(keyForm.match(entry.key).hasMatch(), qPrintable(entry.key));
            QVERIFY2(!entry.text.isEmpty(), qPrintable(entry.key));
            QVERIFY2(!entry.text.contains(QLatin1Char('\n')), qPrintable(entry.key));
            const QStringList marks = placeholders(entry.text);
            QVERIFY2(marks.isEmpty() || marks == QStringList{"%1"} || marks == (QStringList{"%1", "%2"}),
                     qPrintable(entry.key + QStringLiteral(": ") + entry.text));
        }
    }

    // A Chinese catalogue may lack keys (English stands in); the keys it has are English keys, in
    // the English order, with non-empty texts holding the English placeholders.
    void chineseCataloguesFollowEnglish_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("zh") << QByteArray("zh");
        QTest::newRow("zhHant") << QByteArray("zhHant");
    }

    void chineseCataloguesFollowEnglish() {
        QFETCH(QByteArray, name);
        QHash<QString, QString> english;
        QHash<QString, int> position;
        const QList<Entry> en = entries(catalogue("en"));
        for (int i = 0; i < en.size(); ++i) {
            english.insert(en[i].key, en[i].text);
            position.insert(en[i].key, i);
        }
        int last = -1;
        for (const Entry& entry : entries(catalogue(name.constData()))) {
            QVERIFY2(english.contains(entry.key), qPrintable(entry.key));
            QVERIFY2(!entry.text.isEmpty(), qPrintable(entry.key));
            QCOMPARE(placeholders(entry.text), placeholders(english.value(entry.key)));
            QVERIFY2(position.value(entry.key) > last,
                     qPrintable(entry.key + QStringLiteral(" out of order")));
            last = position.value(entry.key);
        }
    }

    // Every key a document of the module looks up by literal, and every tier of the menu's badge.
    void everyKeyUsedByTheInterfaceExists() {
        const QDir qmlDir(qEnvironmentVariable("TERVO_SOURCE_DIR") + QStringLiteral("/qml"));
        const QStringList files =
            qmlDir.entryList({QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files);
        QVERIFY2(files.contains(QStringLiteral("Translations.qml")), qPrintable(qmlDir.path()));

        static const QRegularExpression use(QStringLiteral("\\bt\\(\\s*([\"'])([^\"']*)\\1\\s*\\)"));
        QStringList keys{QStringLiteral("subscription_tier_free"),
                         QStringLiteral("subscription_tier_vip_trial"),
                         QStringLiteral("subscription_tier_vip")};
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
            const QString key = it.value().toString();
            keys.insert(key);
            QVERIFY2(en.hasOwnProperty(key), qPrintable(key));
            QVariant normal;
            QVERIFY(QMetaObject::invokeMethod(fixture->translations, "normalizedErrorPhrase",
                                              Q_RETURN_ARG(QVariant, normal), Q_ARG(QVariant, it.name())));
            QCOMPARE(normal.toString(), it.name());
        }
        QCOMPARE(phrases, 82);
        QCOMPARE(keys.size(), 37);
    }
};

QTEST_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
