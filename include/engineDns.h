#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// The engine's DNS as the app writes it, and as the TUN helper requires it, whole: the root engine answers
// every local user's lookups, so it never asks the system's resolver (the engine's choice when the section
// is missing) and hands out fake addresses only from ranges no machine uses (never loopback or a local
// network, where other users' connections would go to local services). Names of the site rule sets among
// `ruleSetTags` are resolved directly.
inline QJsonObject engineDns(const QStringList& ruleSetTags) {
    const QJsonArray servers{
        QJsonObject{{"tag", "dns_fakeip"}, {"address", "fakeip"}},
        QJsonObject{{"tag", "dns_proxy"},
                    {"address", "https://1.1.1.1/dns-query"},
                    {"address_resolver", "dns_direct"},
                    {"detour", "proxy"}},
        QJsonObject{{"tag", "dns_direct"}, {"address", "223.5.5.5"}, {"detour", "direct"}},
    };

    QJsonArray rules{QJsonObject{{"outbound", "any"}, {"server", "dns_direct"}}};
    QJsonArray siteTags;
    for (const QString& tag : ruleSetTags)
        if (tag.startsWith(QLatin1String("geosite-")))
            siteTags.append(tag);
    if (!siteTags.isEmpty())
        rules.append(QJsonObject{{"rule_set", siteTags}, {"server", "dns_direct"}});
    rules.append(QJsonObject{{"query_type", QJsonArray{"A", "AAAA"}}, {"server", "dns_fakeip"}});

    return {{"servers", servers},
            {"rules", rules},
            {"final", "dns_proxy"},
            {"fakeip",
             QJsonObject{{"enabled", true}, {"inet4_range", "198.18.0.0/15"}, {"inet6_range", "fc00::/18"}}},
            {"independent_cache", true}};
}
