// A language picked on the language page outlives the engine: a new engine starts in it, whatever the
// system locale, and its language page marks it.
#include "disksettled.h"
#include "sanitizer.h"
#include "../i18n/translationsfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The scene's `import appclient` depends on this plugin being linked into the test binary; without
// it the component would not compile and the fixture would abort.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QByteArray kScene = R"(
import QtQuick
import QtQuick.Window
import appclient
Window {
    width: 400
    height: 300
    visible: true
    LanguagePage { anchors.fill: parent }
}
)";

// Depth-first search that tests the item itself before its children and stops at the first match;
// null means no such name. It follows visual children, since items made by a view or repeater hang
// in that tree.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// One engine with the language page in a window, the settings file published as the start-up code
// does; the engine and its Translations end with this object.
class PageScene {
public:
    // A constructor cannot use QtTest's checks, as they return from the calling function, so a
    // scene that cannot start aborts the run with its error text.
    explicit PageScene(const QString& iniPath) : m_fixture(iniPath) {
        if (!m_fixture.translations)
            qFatal("translations failed: %s", qPrintable(m_fixture.errors));
        QQmlComponent component(&m_fixture.engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/tst/LanguageScene.qml")));
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!m_window)
            qFatal("scene failed: %s", qPrintable(component.errorString()));
    }

    QQuickWindow* window() const { return m_window.get(); }
    QString language() const { return m_fixture.translations->property("currentLanguage").toString(); }
    bool preference() const { return m_fixture.translations->property("hasLanguagePreference").toBool(); }

    // Null until the page has made the row's item, so a caller polls for it before asking whether
    // the row is marked.
    QQuickItem* row(const QString& code) const {
        return findItem(m_window->contentItem(), QStringLiteral("languageOption_") + code);
    }

    // `isVisible` gives the effective state, so a check mark inside a hidden parent counts as
    // unmarked. A missing row also gives false: only a negative answer for a row known to exist
    // says something.
    bool marked(const QString& code) const {
        QQuickItem* option = row(code);
        QQuickItem* check = option ? findItem(option, QStringLiteral("languageCheck")) : nullptr;
        return check && check->isVisible();
    }

private:
    // Declared before the window so that it is destroyed after it: the window's QML objects need a
    // living engine while they go.
    TranslationsFixture m_fixture;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace

class LanguageChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // In three rows the choice differs from the system language. In the last one they agree, so
    // only the saved preference shows that the click counted.
    void choiceSurvivesEngine_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("choice");

        QTest::newRow("Traditional Chinese on an English system") << "en_US" << "zh-Hant";
        QTest::newRow("Simplified Chinese on an English system") << "en_US" << "zh";
        QTest::newRow("English on a Chinese system") << "zh_CN" << "en";
        QTest::newRow("own row on a Traditional Chinese system") << "zh_TW" << "zh-Hant";
    }

    void choiceSurvivesEngine() {
        QFETCH(QString, locale);
        QFETCH(QString, choice);

        // Locals die in reverse order: the scenes first, then the guard below that settles the
        // disk, then this folder.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // What the scenes saved reaches the folder before it goes.
        const auto saved = qScopeGuard([] { settleDisk(); });
        // The default store too, so no earlier choice of this machine takes part.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("native")));
        SettingsFile::forgetForTesting();
        const QString iniPath = dir.filePath(QStringLiteral("ini/tervo.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(iniPath).path()));
        QLocale::setDefault(QLocale(locale));

        {
            // The inner block ends the first engine before the file is read, so nothing but the
            // settings carries the choice over.
            PageScene first(iniPath);
            QVERIFY(QTest::qWaitForWindowExposed(first.window()));
            // Must be false before the click, or the true value checked after it would prove
            // nothing.
            QVERIFY(!first.preference());
            QQuickItem* row = nullptr;
            // The assignment runs again on every poll. A width above zero tells that layout has
            // placed the row; before that, the computed centre would miss it.
            QTRY_VERIFY_WITH_TIMEOUT((row = first.row(choice)) != nullptr && row->width() > 0, waitMs(10000));
            const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
            QTest::mouseClick(first.window(), Qt::LeftButton, {}, centre.toPoint());
            QCOMPARE(first.language(), choice);
            QVERIFY(first.preference());
            QVERIFY(first.marked(choice));
        }

        settleDisk();
        QSettings ini(iniPath, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Language/language")).toString(), choice);
        QCOMPARE(ini.value(QStringLiteral("Language/languagePreferenceSaved")).toString(), QStringLiteral("true"));

        // A different system locale now: the saved choice still wins.
        QLocale::setDefault(QLocale(choice == QLatin1String("en") ? QStringLiteral("zh_TW") : QStringLiteral("en_US")));
        // The locale now points away from the choice: `en` meets zh_TW, both Chinese choices meet
        // en_US. A start that followed the locale would fail the next line.
        PageScene second(iniPath);
        QCOMPARE(second.language(), choice);
        QVERIFY(second.preference());
        QTRY_VERIFY_WITH_TIMEOUT(second.row(choice) != nullptr, waitMs(10000));
        QVERIFY(second.marked(choice));
        // Holds the choice too, which the loop skips; the rest must be unmarked, so exactly one of
        // the three rows is marked.
        const QStringList others = QStringList{QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("zh-Hant")};
        for (const QString& code : others) {
            if (code != choice)
                QVERIFY2(!second.marked(code), qPrintable(code));
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv); // as the app: QtTest's mouse helpers take qApp for a QApplication here
    // Both names select the file behind a default-constructed QSettings, so they are set before a
    // scene starts.
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    LanguageChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languagechoice.moc"
