/*
 * Checks the Platform helpers for picking an IPv4 address, building the user agent and choosing
 * the display language. The address and language rules are tested as data tables, where QTest runs
 * each test function once per row of its _data partner. One further test goes through the real
 * settings file, so its steps build on each other and depend on the locale that main puts in the
 * environment before the application object exists.
 */
#include "api.h"
#include "utils.h"

#include <QLocale>
#include <QTest>

using Flags = QNetworkInterface::InterfaceFlags;
// QTest keeps column values by meta type, so the list must be declared as one before addColumn and
// QFETCH can carry it.
Q_DECLARE_METATYPE(QList<Platform::InterfaceInfo>)

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    }

    void firstActiveIpv4_data() {
        const Flags active = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
        const QHostAddress v4a(QStringLiteral("192.168.1.20")), v4b(QStringLiteral("10.0.0.5"));
        const QHostAddress v6(QStringLiteral("fe80::1"));
        QTest::addColumn<QList<Platform::InterfaceInfo>>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QList<Platform::InterfaceInfo>{} << "127.0.0.1";
        QTest::newRow("loopback and not running")
            << QList<Platform::InterfaceInfo>{{active | QNetworkInterface::IsLoopBack,
                                               {QHostAddress::LocalHost}},
                                              {QNetworkInterface::IsUp, {v4a}}}
            << "127.0.0.1";
        // Within one interface the IPv6 address is passed over, though it comes first.
        QTest::newRow("ipv6 first") << QList<Platform::InterfaceInfo>{{active, {v6, v4a}}} << "192.168.1.20";
        QTest::newRow("first of two")
            << QList<Platform::InterfaceInfo>{{active, {v4b}}, {active, {v4a}}} << "10.0.0.5";
        // An interface without IPv4 does not end the search; the next one supplies the address.
        QTest::newRow("ipv6 only then ipv4")
            << QList<Platform::InterfaceInfo>{{active, {v6}}, {active, {v4a}}} << "192.168.1.20";
    }
    void firstActiveIpv4() {
        QFETCH(QList<Platform::InterfaceInfo>, interfaces);
        QFETCH(QString, expected);
        QCOMPARE(Platform::firstActiveIpv4(interfaces), expected);
    }

    void publicIpAddressIsNeverEmpty() {
        const QHostAddress address(Platform::publicIpAddress());
        // An empty or malformed string gives a QHostAddress of unknown protocol, so this one
        // comparison rejects both.
        QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
    }

    void userAgent() { QCOMPARE(Platform::userAgent(), QStringLiteral("Tervo VPN/1.1.0 (windows)")); }

    void resolveDisplayLanguage_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hant without flag") << "zh-Hant" << false << "en_US"
                                           << "zh-Hant";
        // An unflagged "en" does not count as a choice, so the locale decides: zh_HK gives
        // "zh-Hant". With the flag, as in the next row, "en" stands.
        QTest::newRow("en without flag follows hk") << "en" << false << "zh_HK"
                                                    << "zh-Hant";
        QTest::newRow("en with flag") << "en" << true << "zh_HK"
                                      << "en";
        // Codes match by exact case: "zh-hant" is treated like the unsupported "fr" below and ends
        // as "en".
        QTest::newRow("wrong case") << "zh-hant" << true << "de_DE"
                                    << "en";
        QTest::newRow("unsupported") << "fr" << true << "de_DE"
                                     << "en";
        QTest::newRow("nothing cn") << "" << false << "zh_CN"
                                    << "zh";
        QTest::newRow("nothing tw") << "" << false << "zh_TW"
                                    << "zh-Hant";
        QTest::newRow("nothing mo") << "" << false << "zh_MO"
                                    << "zh-Hant";
        QTest::newRow("script form") << "" << false << "zh_Hant_TW"
                                     << "zh-Hant";
        QTest::newRow("nothing us") << "" << false << "en_US"
                                    << "en";
        QTest::newRow("zh with flag") << "zh" << true << "en_US"
                                      << "zh";
    }
    void resolveDisplayLanguage() {
        QFETCH(QString, stored);
        QFETCH(bool, saved);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(Platform::resolveDisplayLanguage(stored, saved, locale), expected);
    }

    // Runs under a Hong Kong system locale (see main), so each stored value below only shows when it
    // is taken as the user's choice. The translation singleton writes the flag as the text "true".
    void displayLanguageReadsTheSettingsFile() {
        // Guards the premise of the checks below: under an English locale, a stored "en" would
        // look the same as the fallback.
        QCOMPARE(QLocale::system().name(), QStringLiteral("zh_HK"));
        // Must come before the writes below, since it expects the locale alone to decide.
        QCOMPARE(Platform::displayLanguage(), QStringLiteral("zh-Hant"));
        {
            SettingsFile& settings = AppSettings::create();
            settings.setValue(QStringLiteral("Language/language"), QStringLiteral("en"));
            settings.setValue(QStringLiteral("Language/languagePreferenceSaved"), QStringLiteral("true"));
        }
        QCOMPARE(Platform::displayLanguage(), QStringLiteral("en"));
        {
            SettingsFile& settings = AppSettings::create();
            settings.setValue(QStringLiteral("Language/language"), QStringLiteral("zh"));
            // Without the flag "zh" still wins; had it been ignored, zh_HK would have given
            // "zh-Hant".
            settings.remove(QStringLiteral("Language/languagePreferenceSaved"));
        }
        QCOMPARE(Platform::displayLanguage(), QStringLiteral("zh"));
    }
};

// LC_ALL overrides LANG and the other LC_ variables, so the machine's own settings do not change
// the result.
int main(int argc, char** argv) {
    // The system locale is read once, before the tests run.
    qputenv("LC_ALL", "zh_HK.UTF-8");
    QCoreApplication app(argc, argv);
    PlatformTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_platform.moc"
