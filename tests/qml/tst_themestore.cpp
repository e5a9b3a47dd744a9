// The palette choice outlives the engine: it is stored in the platform's default settings store of the
// application, not in the INI file, and a new engine starts with it.
#include "disksettled.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QByteArray kProbe = R"(
import QtQuick
import appclient
QtObject {
    readonly property bool dark: Theme.darkMode
    readonly property color background: Theme.appBackgroundColor
    function toggle() { Theme.darkMode = !Theme.darkMode }
}
)";

// One engine's view of the theme; the engine and its singleton end with this object.
class ThemeProbe {
public:
    ThemeProbe() {
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&m_engine);
        component.setData(kProbe, QUrl(QStringLiteral("qrc:/probe.qml")));
        m_object.reset(component.create());
        if (!m_object)
            qFatal("probe failed: %s", qPrintable(component.errorString()));
    }
    bool dark() const { return m_object->property("dark").toBool(); }
    QString background() const { return m_object->property("background").value<QColor>().name(); }
    void toggle() { QMetaObject::invokeMethod(m_object.get(), "toggle"); }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_object;
};

// The stored choice, once the disk writer has saved it.
QVariant nativeValue() {
    settleDisk();
    return QSettings().value(QStringLiteral("Theme/darkMode"));
}

QString iniPath() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tervo"),
                     QStringLiteral("tervo"))
        .fileName();
}

} // namespace

class ThemeStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // What the last case saved is written before its folder goes.
        SettingsFile::forgetForTesting();
        m_dir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir->path());
    }

    void choiceSurvivesEngineAndIniRemoval() {
        {
            ThemeProbe first;
            QCOMPARE(first.dark(), false);
            QCOMPARE(first.background(), QStringLiteral("#eef2f8"));
            first.toggle();
            QCOMPARE(first.background(), QStringLiteral("#181818"));
        }
        QCOMPARE(nativeValue(), QVariant(true));

        // Another part of the program writes the INI file; the palette must not live there.
        {
            QSettings ini(iniPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Window/width"), 800);
        }
        QVERIFY(!QSettings(iniPath(), QSettings::IniFormat).contains(QStringLiteral("Theme/darkMode")));
        QVERIFY(QFile::remove(iniPath()));

        ThemeProbe second;
        QCOMPARE(second.dark(), true);
        QCOMPARE(second.background(), QStringLiteral("#181818"));
    }

    void togglingTwiceStoresFirstPalette() {
        QSettings().setValue(QStringLiteral("Theme/darkMode"), true);
        {
            ThemeProbe probe;
            QCOMPARE(probe.dark(), true);
            probe.toggle();
            probe.toggle();
            QCOMPARE(probe.dark(), true);
            probe.toggle();
            QCOMPARE(probe.dark(), false);
        }
        QCOMPARE(nativeValue().toBool(), false);
        ThemeProbe next;
        QCOMPARE(next.dark(), false);
        QCOMPARE(next.background(), QStringLiteral("#eef2f8"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    ThemeStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_themestore.moc"
