/*
 * Builds the data the demo panel starts with: two accounts, the free plan to claim, site
 * configuration, announcements, store and version file. Small helpers turn nodes into share links
 * and plans into JSON, plan builders combine these, and demoSeed() gathers the result into one
 * value. The node port runs from demoSeed() through freePlan() into the free node's link, and
 * demoNodeServerConfig() describes the server for that same node. Both sides take method and
 * password from DemoNodeServer, so they fit together when they are given the same port. Values are
 * computed afresh on each call, with announcement dates counted back from the current time.
 */
#include "seed.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>

namespace {

// The LL suffix makes the products 64-bit: 200 * GiB is 214748364800, far beyond a 32-bit int.
constexpr qint64 GiB = 1024LL * 1024 * 1024;

// A colon marks an IPv6 address, which a URL needs in brackets to keep it apart from the port:
// 2001:db8::101 becomes [2001:db8::101]. Names and IPv4 addresses pass unchanged. The node's own
// address field keeps the form without brackets.
QString hostForLink(const QString& address) {
    return address.contains(u':') ? u'[' + address + u']' : address;
}

DemoNode vless(const QString& tag, const QString& address, int port, const QString& uuid,
               const QString& query, const QString& country, const QString& city) {
    // The five values go into a single arg() call, which replaces the markers in one pass. With
    // chained calls, the "%2F" inside a query such as GB-01's "path=%2Fdemo" would be taken for
    // marker 2. The port is turned into a string first because this form of arg() takes strings
    // only.
    const QString link = QStringLiteral("vless://%1@%2:%3?%4#%5")
                             .arg(uuid, hostForLink(address), QString::number(port), query, tag);
    return {tag, QStringLiteral("vless"), address, port, country, city, link};
}

// The method and password travel Base64-encoded in the user info, standard alphabet.
DemoNode shadowsocks(const QString& tag, const QString& address, int port, const QString& method,
                     const QString& password, const QString& country, const QString& city) {
    const QString userInfo = QString::fromLatin1((method + u':' + password).toUtf8().toBase64());
    // The tag enters the fragment unescaped here and in the other two link builders, so it must be
    // free of characters that need URL encoding.
    const QString link =
        QStringLiteral("ss://%1@%2:%3#%4").arg(userInfo, hostForLink(address), QString::number(port), tag);
    return {tag, QStringLiteral("shadowsocks"), address, port, country, city, link};
}

DemoNode hysteria2(const QString& tag, const QString& address, int port, const QString& password,
                   const QString& query, const QString& country, const QString& city) {
    // Here the password stands in the user info as plain text, unlike in the Shadowsocks link;
    // characters such as "@" or "/" in it would break the link apart.
    const QString link = QStringLiteral("hysteria2://%1@%2:%3/?%4#%5")
                             .arg(password, hostForLink(address), QString::number(port), query, tag);
    return {tag, QStringLiteral("hysteria2"), address, port, country, city, link};
}

// Returns the query part for vless(). Only the server name, public key and short id vary; the
// transport and flow are the same for the nodes that use it.
QString reality(const QString& sni, const QString& publicKey, const QString& shortId) {
    return QStringLiteral("security=reality&sni=%1&fp=chrome&pbk=%2&sid=%3&type=tcp&flow=xtls-rprx-vision")
        .arg(sni, publicKey, shortId);
}

// The "subscribe" object of a plan an account holds. Traffic is in bytes, and 0 stands for
// unlimited, as VIP Family uses it. The replacement price is in cents.
QJsonObject planDefinition(int id, const QString& name, const QString& description, qint64 replacement,
                           qint64 traffic, int deviceLimit, int resetCycle, bool renewalReset) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("replacement"), replacement},
                       {QStringLiteral("traffic"), traffic},
                       {QStringLiteral("device_limit"), deviceLimit},
                       {QStringLiteral("reset_cycle"), resetCycle},
                       {QStringLiteral("renewal_reset"), renewalReset}};
}

// Declared ahead because freePlan() and vipPlan() use the list before its definition.
QList<DemoNode> paidNodes();

// Free nodes carry "FREE" in their tag, so a free plan may use them and a paid one may not. The free
// plan's configuration lists the paid nodes as well: its picker shows their countries as locked. Its one
// free node is the working demo node, so the free plan's automatic route always lands on it.
DemoPlan freePlan(quint16 nodePort) {
    // The token is left unset: demoSeed() gives one to the demo account's copy, while the plan
    // offered for claiming and the store's grant stay without.
    DemoPlan plan;
    plan.subscribe = planDefinition(1, QStringLiteral("Free Plan"), QStringLiteral("One route, 10 GiB a month"),
                                    0, 10 * GiB, 1, 1, false);
    plan.subscribeId = 1;
    // Repeats the traffic of the definition above; change both together, or the quota and the
    // plan's description data disagree.
    plan.traffic = 10 * GiB;
    // 1.25 GiB down and 0.125 GiB up make 1.375 GiB used, which leaves 8.625 of the 10 GiB.
    plan.download = GiB + GiB / 4;
    plan.upload = GiB / 8;
    plan.validDays = 30;
    plan.nodes = {shadowsocks(QString::fromLatin1(DemoNodeServer::Tag), QStringLiteral("127.0.0.1"), nodePort,
                              QString::fromLatin1(DemoNodeServer::Method), QString::fromLatin1(DemoNodeServer::Password),
                              QStringLiteral("US"), QStringLiteral("Los Angeles"))};
    // Appended after the free node, so the working node stays first in the list.
    plan.nodes += paidNodes();
    return plan;
}

DemoPlan vipPlan() {
    DemoPlan plan;
    // The id, the replacement price of 500 and the 200 GiB are repeated in the store's catalogue
    // entry for plan 2 and should change together with it.
    plan.subscribe =
        planDefinition(2, QStringLiteral("VIP Monthly"), QStringLiteral("Every country, 200 GiB a month"),
                       500, 200 * GiB, 3, 1, true);
    plan.subscribeId = 2;
    plan.orderId = 1001;
    plan.traffic = 200 * GiB;
    // 37 GiB down and 4 GiB up make 41 GiB used, which leaves 159 of the 200 GiB.
    plan.download = 37 * GiB;
    plan.upload = 4 * GiB;
    plan.validDays = 30;
    // A fixed token, so the demo account's VIP configuration link stays the same from one run to
    // the next.
    plan.token = QStringLiteral("demo-vip-9f8e7d6c5b4a");
    plan.nodes = paidNodes();
    return plan;
}

// Paid nodes: no "FREE" in the tag; those with "VIP" feed the automatic route.
QList<DemoNode> paidNodes() {
    // Addresses and host names come from the ranges reserved for documentation, so no real server
    // is meant by them. The list mixes three protocols with IPv4, IPv6 and a host name, which
    // exercises the different link forms. DE-01 and GB-01 lack "VIP" and so stay out of the
    // automatic route. A new tag must follow the naming rules, since the tag alone decides how a
    // node may be used.
    return {
        vless(QStringLiteral("JP-VIP-01"), QStringLiteral("192.0.2.101"), 443,
              QStringLiteral("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9"),
              reality(QStringLiteral("www.example.org"),
                      QStringLiteral("vIpDemo0Key1For2Documentation3Only4Example5"),
                      QStringLiteral("0f1e2d3c")),
              QStringLiteral("JP"), QStringLiteral("Tokyo")),
        hysteria2(QStringLiteral("JP-VIP-02"), QStringLiteral("192.0.2.102"), 8443,
                  QStringLiteral("demoVipJp02"),
                  QStringLiteral("sni=jp2.example.org&obfs=salamander&obfs-password=demoObfsJp02"),
                  QStringLiteral("JP"), QStringLiteral("Osaka")),
        shadowsocks(QStringLiteral("US-VIP-01"), QStringLiteral("198.51.100.101"), 8388,
                    QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("demoVipUs01"),
                    QStringLiteral("US"), QStringLiteral("Seattle")),
        vless(QStringLiteral("US-VIP-02"), QStringLiteral("us2.example.org"), 443,
              QStringLiteral("1c2d3e4f-5061-4728-93a4-b5c6d7e8f90a"),
              QStringLiteral("security=tls&sni=us2.example.org&alpn=h2&type=grpc&serviceName=demo"),
              QStringLiteral("US"), QStringLiteral("Chicago")),
        hysteria2(QStringLiteral("HK-VIP-01"), QStringLiteral("2001:db8::101"), 443,
                  QStringLiteral("demoVipHk01"), QStringLiteral("sni=hk.example.org"), QStringLiteral("HK"),
                  QStringLiteral("Hong Kong")),
        vless(QStringLiteral("SG-VIP-01"), QStringLiteral("192.0.2.131"), 443,
              QStringLiteral("2d3e4f50-6172-4839-a4b5-c6d7e8f90a1b"),
              reality(QStringLiteral("www.example.net"),
                      QStringLiteral("sGdEmO0Key1For2Documentation3Only4Example5C"),
                      QStringLiteral("1a2b3c4d")),
              QStringLiteral("SG"), QStringLiteral("Singapore")),
        shadowsocks(QStringLiteral("DE-01"), QStringLiteral("198.51.100.121"), 8388,
                    QStringLiteral("aes-128-gcm"), QStringLiteral("demoDe01"), QStringLiteral("DE"),
                    QStringLiteral("Frankfurt")),
        vless(QStringLiteral("GB-01"), QStringLiteral("2001:db8::121"), 443,
              QStringLiteral("3e4f5061-7283-494a-b5c6-d7e8f90a1b2c"),
              QStringLiteral("security=tls&sni=gb.example.org&type=ws&path=%2Fdemo"), QStringLiteral("GB"),
              QStringLiteral("London")),
    };
}

// --- the store -----------------------------------------------------------------------------------

// A plan as the store's catalogue lists it; prices in cents per period, discounts in percent of the
// price for a number of periods.
QJsonObject catalogueEntry(int id, int sort, const QString& name, const QString& description,
                           qint64 unitPrice, const QString& unitTime, const QJsonArray& discounts,
                           qint64 replacement, qint64 traffic, int deviceLimit, int resetCycle) {
    // Two fields are derived: "renewal_reset" is true when the plan has a reset cycle, and
    // "show_original_price" when it has a discount to compare with. The creation and update times
    // are fixed, so the catalogue is identical in each run, unlike the announcements.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("language"), QStringLiteral("zh-CN")},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("unit_price"), unitPrice},
                       {QStringLiteral("unit_time"), unitTime},
                       {QStringLiteral("discount"), discounts},
                       {QStringLiteral("replacement"), replacement},
                       {QStringLiteral("inventory"), -1},
                       {QStringLiteral("traffic"), traffic},
                       {QStringLiteral("speed_limit"), 0},
                       {QStringLiteral("device_limit"), deviceLimit},
                       {QStringLiteral("quota"), 0},
                       {QStringLiteral("nodes"), QJsonArray()},
                       {QStringLiteral("node_tags"), QJsonArray()},
                       {QStringLiteral("show"), true},
                       {QStringLiteral("sell"), true},
                       {QStringLiteral("sort"), sort},
                       {QStringLiteral("deduction_ratio"), 0},
                       {QStringLiteral("allow_deduction"), false},
                       {QStringLiteral("reset_cycle"), resetCycle},
                       {QStringLiteral("renewal_reset"), resetCycle > 0},
                       {QStringLiteral("show_original_price"), !discounts.isEmpty()},
                       {QStringLiteral("created_at"), 1767225600},
                       {QStringLiteral("updated_at"), 1767225600}};
}

// The percentage is the share of the price that is paid, so longer terms have smaller numbers.
// Twelve months of VIP at 1990 cents come to 23880, and 85 percent of that is 20298.
QJsonObject periodDiscount(int quantity, int percentOfPrice) {
    return QJsonObject{{QStringLiteral("quantity"), quantity}, {QStringLiteral("discount"), percentOfPrice}};
}

// Names in both languages, as the panel stores them.
QJsonObject method(int id, const QString& english, const QString& chinese, const QString& platform) {
    // The "name" field is a string that itself contains JSON, so a client has to parse it a second
    // time to pick a language. The serialised bytes are UTF-8 and must be decoded as such, or the
    // Chinese names would be garbled.
    const QJsonObject names{{QStringLiteral("en-US"), english}, {QStringLiteral("zh-CN"), chinese}};
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact))},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("description"), QString()},
        {QStringLiteral("icon"), QString()},
        {QStringLiteral("fee_mode"), 0},
        {QStringLiteral("fee_percent"), 0},
        {QStringLiteral("fee_amount"), 0}};
}

// What a purchase of a paid plan hands out. It sets the definition, quota and node list; token,
// validity and used traffic keep the defaults of DemoPlan.
DemoPlan paidGrant(const QJsonObject& definition, int subscribeId, qint64 traffic, bool tryOut) {
    DemoPlan plan;
    plan.subscribe = definition;
    plan.subscribeId = subscribeId;
    plan.isTryOut = tryOut;
    plan.traffic = traffic;
    plan.nodes = paidNodes();
    return plan;
}

// Fills the four parts of the store. Catalogue and grants are separate lists joined by plan id:
// the first says what is offered and at what price, the second what the buyer receives. A new
// catalogue entry therefore needs a grant under the same id.
DemoStore demoStore(quint16 nodePort) {
    DemoStore store;
    // The rewards page spends points on the first plan, so the monthly VIP plan leads.
    store.catalogue = {
        catalogueEntry(
            2, 1, QStringLiteral("VIP"), QStringLiteral("Every country, 200 GiB a month, 3 devices"), 1990,
            QStringLiteral("Month"), {periodDiscount(3, 95), periodDiscount(12, 85)}, 500, 200 * GiB, 3, 1),
        catalogueEntry(4, 2, QStringLiteral("VIP Family"),
                       QStringLiteral("Every country, unlimited traffic, 6 devices"), 19900,
                       QStringLiteral("Year"), {}, 0, 0, 6, 0),
        catalogueEntry(3, 3, QStringLiteral("VIP Trial"), QStringLiteral("A week of every country, 20 GiB"),
                       300, QStringLiteral("Week"), {}, 0, 20 * GiB, 1, 0),
        // The free plan is claimed on the connection page, not sold: a second "Monthly Pass" row at 0.00
        // would read as a fault.
    };
    // Plan 1 has a grant but no catalogue entry. The port is passed on so that this copy of the
    // free plan points to the same local node as the others.
    store.grants.insert(1, freePlan(nodePort));
    store.grants.insert(2, vipPlan());
    // The trial's quota stands in the definition, in the grant and in the catalogue entry, each
    // time 20 GiB; keep the three equal. The last argument marks this grant as a try-out, the only
    // one made by paidGrant() with that flag.
    store.grants.insert(3, paidGrant(planDefinition(3, QStringLiteral("VIP Trial"),
                                                    QStringLiteral("A week of every country, 20 GiB"), 0,
                                                    20 * GiB, 1, 0, false),
                                     3, 20 * GiB, true));
    store.grants.insert(
        4, paidGrant(planDefinition(4, QStringLiteral("VIP Family"),
                                    QStringLiteral("Every country, unlimited traffic, 6 devices"), 0, 0, 6, 0,
                                    false),
                     4, 0, false));
    // Iterates by reference to change the stored grants themselves. vipPlan() brings the demo
    // account's fixed token along, and a bought plan must not share it, as a token names one
    // particular plan.
    for (DemoPlan& grant : store.grants)
        grant.token.clear();

    store.paymentMethods = {
        method(1, QStringLiteral("Balance"), QStringLiteral("余额"), QStringLiteral("balance")),
        method(2, QStringLiteral("Alipay"), QStringLiteral("支付宝"), QStringLiteral("alipay")),
        method(3, QStringLiteral("WeChat Pay"), QStringLiteral("微信支付"), QStringLiteral("wechat")),
        // Listed in the store (unlike "balance") and settled from the account balance at checkout.
        method(4, QStringLiteral("Balance Pay"), QStringLiteral("余额支付"), QStringLiteral("credit")),
    };
    // A coupon sets either the first or the second number and leaves the other at 0: DEMO10 has 10
    // in the first, SAVE5 has 500 in the second. SPRING2025 is the one with the flag set.
    store.coupons = {
        {QStringLiteral("DEMO10"), 10, 0, false},
        {QStringLiteral("SAVE5"), 0, 500, false},
        {QStringLiteral("SPRING2025"), 20, 0, true},
    };
    return store;
}

// Support history of the demo account: one request waiting, one answered, one closed.
QList<DemoTicket> demoTickets() {
    // Taken from the ticket desk, so the seeded answers carry the same sender name as those it
    // writes while running.
    const QString staff = QString::fromLatin1(DemoTickets::StaffName);
    const QString user = QStringLiteral("User");
    // The braces fill the structs by position: status before days for a ticket, type before
    // content and minutes for a message. Swapped integers would still compile. Messages must run
    // from oldest to newest, because the desk keeps this order: in the closed ticket the staff
    // answer is 15840 minutes old and the user's thanks 15810.
    return {
        {QStringLiteral("Cannot reach the Singapore route"),
         QStringLiteral("Since this morning the Singapore route times out; the other countries work."),
         1, 0,
         {{user, 1, QStringLiteral("It times out after about ten seconds, on Wi-Fi and on mobile data."), 50},
          {user, 2, demoTicketPicture(), 48}}},
        {QStringLiteral("Invoice for my yearly plan"),
         QStringLiteral("Could you send an invoice for the yearly VIP plan I bought last week?"),
         2, 3,
         {{staff, 1, QStringLiteral("Of course. The invoice has been sent to your account e-mail address."), 2 * 24 * 60}}},
        {QStringLiteral("Change the e-mail address of my account"),
         QStringLiteral("I would like to move my account to a new e-mail address."),
         4, 12,
         {{staff, 1, QStringLiteral("Done: your account now uses the new address. Sign in with it from now on."), 11 * 24 * 60},
          {user, 1, QStringLiteral("Works, thank you!"), 11 * 24 * 60 - 30}}},
    };
}

} // namespace

DemoSeed demoSeed(quint16 nodePort) {
    DemoSeed seed;

    DemoAccount demo;
    demo.email = DemoCredentials::Email;
    demo.telephone = DemoCredentials::Telephone;
    demo.password = DemoCredentials::Password;
    // Read in cents like the store's prices, 12500 covers a month of VIP at 1990 but not the
    // yearly plan at 19900.
    demo.balance = 12500;
    demo.giftAmount = 300;
    demo.referCode = QStringLiteral("DEMO2026");
    // A separate copy, so that setting the token here leaves the claimable plan further down
    // untouched.
    DemoPlan demoFree = freePlan(nodePort);
    demoFree.token = QStringLiteral("demo-free-1a2b3c4d5e6f");
    demo.plans = {demoFree, vipPlan()};
    demo.tickets = demoTickets();
    seed.accounts.append(demo);

    // Shares the demo account's password but starts without a plan, a ticket or a telephone
    // number, which leaves the free plan for it to claim.
    DemoAccount newcomer;
    newcomer.email = DemoCredentials::NewAccountEmail;
    newcomer.password = DemoCredentials::Password;
    newcomer.referCode = QStringLiteral("NEW2026");
    seed.accounts.append(newcomer);

    // The plan handed out on a claim, built with the same port as the demo account's copy, so both
    // lead to the one working node.
    seed.freePlan = freePlan(nodePort);

    // Mobile and e-mail sign-in are both switched on, with neither the mobile whitelist nor the
    // e-mail domain filter active. The two lists differ in type: the mobile one is an array, the
    // e-mail one a string, and a client that parses them relies on that.
    seed.siteConfig = QJsonObject{
        {QStringLiteral("site_name"), QStringLiteral("Tervo VPN")},
        {QStringLiteral("currency"), QJsonObject{{QStringLiteral("currency_unit"), QStringLiteral("CNY")},
                                                 {QStringLiteral("currency_symbol"), QStringLiteral("¥")}}},
        {QStringLiteral("auth"),
         QJsonObject{
             {QStringLiteral("mobile"), QJsonObject{{QStringLiteral("enable"), true},
                                                    {QStringLiteral("enable_whitelist"), false},
                                                    {QStringLiteral("whitelist"), QJsonArray()}}},
             {QStringLiteral("email"), QJsonObject{{QStringLiteral("enable"), true},
                                                   {QStringLiteral("enable_verify"), true},
                                                   {QStringLiteral("enable_domain_suffix"), false},
                                                   {QStringLiteral("domain_suffix_list"), QString()}}}}}};

    const qint64 day = 24 * 3600;
    // Read once, so the announcements keep exact distances from each other; one of 3 days ago gets
    // now - 259200 in both time fields.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Builds a visible announcement, with "show" fixed to true; the hidden draft is therefore
    // written out by hand below. Capturing by reference is fine because the lambda is used only
    // inside this function.
    const auto announcement = [&](int id, const QString& title, const QString& content, bool pinned, bool popup,
                                  int daysAgo) {
        return QJsonObject{{QStringLiteral("id"), id},           {QStringLiteral("title"), title},
                           {QStringLiteral("content"), content}, {QStringLiteral("show"), true},
                           {QStringLiteral("pinned"), pinned},   {QStringLiteral("popup"), popup},
                           {QStringLiteral("created_at"), now - daysAgo * day},
                           {QStringLiteral("updated_at"), now - daysAgo * day}};
    };
    // The visible entries cover three cases: 301 pops up, 302 is pinned and 303 is neither. They
    // stand newest first, so the pinned one is not at the front and a client has to move it there
    // itself. Entry 304 has "popup" set although it is hidden, so "show" must be tested before
    // "popup".
    seed.announcements = QJsonArray{
        announcement(301, QStringLiteral("Welcome to Tervo VPN"),
                     QStringLiteral("<p>Thanks for trying the demo. Pick <b>Auto</b> or a country on the connection "
                                    "page and press the power button.</p>"),
                     false, true, 1),
        announcement(302, QStringLiteral("New routes in Singapore and Frankfurt"),
                     QStringLiteral("<p>Two new VIP routes are live:</p><ul><li>Singapore</li><li>Frankfurt</li></ul>"
                                    "<p>Read the <a href=\"https://example.com/tervo/news\">release notes</a> for "
                                    "details.</p>"),
                     true, false, 3),
        announcement(303, QStringLiteral("Scheduled maintenance"),
                     QStringLiteral("<p>Some routes may reconnect briefly on <i>Sunday between 02:00 and 03:00 "
                                    "UTC</i>.</p>"),
                     false, false, 6),
        // Hidden on the panel: never shown by the app.
        QJsonObject{{QStringLiteral("id"), 304}, {QStringLiteral("title"), QStringLiteral("Draft")},
                    {QStringLiteral("content"), QStringLiteral("<p>Not published</p>")},
                    {QStringLiteral("show"), false}, {QStringLiteral("popup"), true}},
    };
    seed.store = demoStore(nodePort);

    seed.versionFile =
        QJsonObject{{QStringLiteral("min_version"), QStringLiteral("1.0.0")},
                    {QStringLiteral("update_url"), QStringLiteral("https://example.com/tervo/")}};
    return seed;
}

// The server side of the free plan's node. Port, method and password must equal those in the
// node's link, so the port given here has to match the one given to demoSeed(). main() writes this
// configuration and exits, which means that a later run of the panel needs the same --node-port.
// Listening on the loopback address keeps the node out of reach of other machines.
QJsonObject demoNodeServerConfig(quint16 port) {
    const QJsonObject inbound{{QStringLiteral("type"), QStringLiteral("shadowsocks")},
                              {QStringLiteral("tag"), QStringLiteral("demo-node")},
                              {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("listen_port"), port},
                              {QStringLiteral("method"), QString::fromLatin1(DemoNodeServer::Method)},
                              {QStringLiteral("password"), QString::fromLatin1(DemoNodeServer::Password)}};
    // The single outbound, so traffic accepted by the node leaves through it directly, without
    // another proxy.
    const QJsonObject outbound{{QStringLiteral("type"), QStringLiteral("direct")},
                               {QStringLiteral("tag"), QStringLiteral("direct")}};
    // Bound to the default interface, as the app's own engine is: with the app in TUN mode on this machine
    // the node's outgoing traffic would otherwise enter the TUN device and come back to the node.
    const QJsonObject route{{QStringLiteral("auto_detect_interface"), true}};
    return QJsonObject{{QStringLiteral("log"), QJsonObject{{QStringLiteral("level"), QStringLiteral("warn")}}},
                       {QStringLiteral("inbounds"), QJsonArray{inbound}},
                       {QStringLiteral("outbounds"), QJsonArray{outbound}},
                       {QStringLiteral("route"), route}};
}
