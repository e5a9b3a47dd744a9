#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "demotickets.h"

// The data the demo panel starts with. Everything here is made up: documentation addresses
// (192.0.2.0/24, 198.51.100.0/24, 2001:db8::/32), example host names and invented keys. The one
// exception is the free plan's working node, a Shadowsocks server on 127.0.0.1 that scripts/run.sh
// starts beside the panel (demoNodeServerConfig).
// A later area adds its own records as a new member and fills it in seed.cpp.

// One node of a plan: its share link and the node entry the plan record lists.
struct DemoNode {
    QString tag;      // the link's fragment; its text before "-" is the country cluster
    QString protocol; // "vless", "shadowsocks" or "hysteria2"
    QString address;
    int port = 0;
    QString country;
    QString city;
    QString link;
};

// A plan held by an account: the user-subscription record without token and times, which the
// panel fills in when it hands the plan to an account.
struct DemoPlan {
    QJsonObject subscribe; // the plan definition ("subscribe" of the record)
    int subscribeId = 0;
    int orderId = 0;
    bool isTryOut = false;
    qint64 traffic = 0; // bytes; 0 is unlimited
    qint64 download = 0;
    qint64 upload = 0;
    int validDays = 0; // 0: no expiry
    QString token;     // the plan token; empty: the panel draws one
    QList<DemoNode> nodes;
};

struct DemoAccount {
    QString email;
    QString telephone; // national number of a mainland-China mobile number
    QString password;
    qint64 balance = 0;    // cents
    qint64 giftAmount = 0; // cents
    QString referCode;
    QList<DemoPlan> plans;
    QList<DemoTicket> tickets;
};

// A coupon of the demo store: a percentage off, or a fixed amount in cents off.
struct DemoCoupon {
    QString code;
    int percentOff = 0;
    qint64 amountOff = 0;
    bool expired = false;
};

// The demo store: the catalogue (plan records as the catalogue reply lists them), what buying each
// catalogue plan hands to the account, the payment methods and the coupons.
struct DemoStore {
    QJsonArray catalogue;
    QHash<int, DemoPlan> grants; // by catalogue plan id; times come from the order
    QJsonArray paymentMethods;
    QList<DemoCoupon> coupons;
    // An order paid through the payment page counts as paid this long after its checkout.
    int paymentDelaySeconds = 5;
};

struct DemoSeed {
    QList<DemoAccount> accounts;
    DemoPlan freePlan; // what a free-plan claim grants
    int freeClaimCooldownSeconds = 24 * 3600;
    QJsonObject siteConfig;  // "data" of the site configuration
    QJsonObject versionFile; // the remote version file
    QJsonArray announcements; // panel records, in the panel's order
    DemoStore store;
};

// The demo account that the README shows.
namespace DemoCredentials {
inline const QString Email = QStringLiteral("demo@example.com");
inline const QString Telephone = QStringLiteral("13800138000");
inline const QString Password = QStringLiteral("tervo-demo");
// A newer account that holds no plan yet, to try the free-plan claim with (same password).
inline const QString NewAccountEmail = QStringLiteral("new@example.com");
} // namespace DemoCredentials

// The free plan's working node: the engine as a Shadowsocks server on 127.0.0.1.
namespace DemoNodeServer {
inline constexpr const char* Tag = "US-FREE-01";
inline constexpr const char* Method = "aes-256-gcm";
inline constexpr const char* Password = "demoFreeUs01";
} // namespace DemoNodeServer

#ifndef TERVO_DEMO_NODE_PORT
#define TERVO_DEMO_NODE_PORT 47801
#endif

// The free plan's working node listens on 127.0.0.1:`nodePort`.
DemoSeed demoSeed(quint16 nodePort = TERVO_DEMO_NODE_PORT);

// The engine configuration of the working node's server side on 127.0.0.1:`port`. It forwards what the
// app sends it as any proxy would, so it reaches whatever the user asks for.
QJsonObject demoNodeServerConfig(quint16 port);
