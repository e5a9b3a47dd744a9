/*
 * Picks the machine's IPv4 address, builds the user agent text and chooses the display language.
 * The address and language choices each pair a function that reads the system or the settings with
 * one that decides from its arguments alone, so the decision can be exercised with made-up input.
 */
#include "api.h"
#include "appconstants.h"
#include "utils.h"

#include <QLocale>

namespace Platform {

// The first match in list order wins; an active interface with no IPv4 address is passed over, and
// loopback is the answer when nothing matches.
QString firstActiveIpv4(const QList<InterfaceInfo>& interfaces) {
    for (const InterfaceInfo& iface : interfaces) {
        if (!iface.flags.testFlag(QNetworkInterface::IsUp) ||
            !iface.flags.testFlag(QNetworkInterface::IsRunning) ||
            iface.flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QHostAddress& address : iface.addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

// Copies Qt's interface list into plain records, keeping its order, which decides the address
// returned.
QString publicIpAddress() {
    QList<InterfaceInfo> interfaces;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        InterfaceInfo info{iface.flags(), {}};
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            info.addresses.append(entry.ip());
        interfaces.append(info);
    }
    return firstActiveIpv4(interfaces);
}

QString userAgent() {
    return QString::fromUtf8(kAppDisplayName) + QLatin1Char('/') + QString::fromUtf8(kAppVersion) +
           QStringLiteral(" (windows)");
}

QString resolveDisplayLanguage(const QString& storedLanguage, bool preferenceSaved,
                               const QString& localeName) {
    // Any other stored text counts as nothing stored, so even a saved preference then falls
    // through to the locale.
    const bool known = storedLanguage == QLatin1String("zh") || storedLanguage == QLatin1String("en") ||
                       storedLanguage == QLatin1String("zh-Hant");
    const QString language = known ? storedLanguage : QString();
    if (preferenceSaved && !language.isEmpty())
        return language;
    // A stored "en" without the flag is an old default, not a choice: follow the system then.
    if (!preferenceSaved && !language.isEmpty() && language != QLatin1String("en"))
        return language;

    // Lower case lets the markers below match: "zh_TW" becomes "zh-tw" and gives "zh-Hant", while
    // "zh_CN" matches none and gives "zh".
    const QString locale = QString(localeName).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    if (!locale.startsWith(QLatin1String("zh")))
        return QStringLiteral("en");
    for (const char* marker : {"tw", "hk", "mo", "hant"}) {
        if (locale.contains(QLatin1String(marker)))
            return QStringLiteral("zh-Hant");
    }
    return QStringLiteral("zh");
}

QString displayLanguage() {
    const SettingsFile& settings = AppSettings::create();
    const QString language = settings.value(QStringLiteral("Language/language")).toString();
    // A missing flag reads as not saved, so a stored "en" then yields to the system locale.
    const bool saved = settings.value(QStringLiteral("Language/languagePreferenceSaved"), false).toBool();
    return resolveDisplayLanguage(language, saved, QLocale::system().name());
}

} // namespace Platform
