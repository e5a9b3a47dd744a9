/*
 * Plays a whole panel in memory: accounts, signed tokens, plans, a store and its orders, all
 * started from one seed and changed by the requests that arrive. The constructor turns the seed
 * into live records and then installs the routes, whose handlers mostly begin with authorised() to
 * turn the request's token into an account. Buying runs from quote() through placeOrder() and
 * checkout() to fulfil(), which changes the account's plans. No timer drives payments: a delayed
 * one takes effect when a later checkout or order detail request calls settle().
 */
#include "demopanel.h"

#include "demoannouncements.h"

#include "api.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace {

// The 64-bit type matters: a number of days times this value passes the range of a 32-bit int from
// 25 days on.
constexpr qint64 DayMs = 24LL * 3600 * 1000;
// Seeded plans began a few days ago, so their usage and expiry look lived-in.
constexpr qint64 SeedAgeMs = 5 * DayMs;

// The refusal given when authorised() finds no account for the request.
const QString InvalidAccess = QStringLiteral("invalid access");
// The one area code that telephone sign-in and registration accept. Accounts store the telephone
// number without it, and userInfo puts it back in front.
const QString AreaCode = QStringLiteral("86");

// Plan, order and claim times are all in milliseconds from here; only the token's "iat" and "exp"
// are in seconds.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The JWT form of Base64, with no trailing "=". Signatures are compared in this encoded form, so
// issuing and checking must both use this function.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The buffer is filled in whole 32-bit words, so count must be a multiple of 4; with 10, the last
// two bytes would stay uninitialised.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// Takes a number of bytes, not characters: each byte becomes two hex digits, so randomText(16) is
// 32 characters long. The multiple-of-4 rule of randomBytes holds here too.
QString randomText(int bytes) {
    return QString::fromLatin1(randomBytes(bytes).toHex());
}

// Refusals come as ordinary replies whose "msg" is the panel's own wording.
FakePanelReply refuse(const QString& msg, const QJsonValue& data = QJsonValue(QJsonValue::Null)) {
    // With no data given, the envelope carries a JSON null.
    return FakePanelReply::envelope(msg, data);
}

// The verification code calls report their outcome twice: as a "status" flag in the data and, on
// refusal, in the message as well. The refusal text is ignored when accepted is true.
FakePanelReply codeReply(bool accepted, const QString& refusal) {
    const QJsonObject status{{QStringLiteral("status"), accepted}};
    return accepted ? FakePanelReply::success(status) : refuse(refusal, status);
}

// A missing key and a value that is not a string both come back as an empty string, so the
// handlers need only test isEmpty().
QString text(const QJsonObject& body, const char* key) {
    return body.value(QLatin1String(key)).toString();
}

// Only a rough shape check: something before the first "@", something after it, and no space.
// "a@b" passes, while "@b" (at is 0) and "a@" (at is the last index) do not.
bool plausibleEmail(const QString& email) {
    const qsizetype at = email.indexOf(u'@');
    return at > 0 && at < email.size() - 1 && !email.contains(u' ');
}

// Eleven digits without the area code: a 1, then 3 to 9, then nine more. The pattern is static so
// that it is built once, not on each call.
bool plausibleTelephone(const QString& telephone) {
    static const QRegularExpression pattern(QStringLiteral("^1[3-9][0-9]{9}$"));
    return pattern.match(telephone).hasMatch();
}

// Days of one period of a catalogue plan.
int periodDays(const QString& unitTime) {
    // Matching ignores case. A month, an empty text and any unit not listed here all fall through
    // to 30 days.
    const QString unit = unitTime.toLower();
    if (unit == QLatin1String("day"))
        return 1;
    if (unit == QLatin1String("week"))
        return 7;
    if (unit == QLatin1String("quarter"))
        return 90;
    if (unit == QLatin1String("year"))
        return 365;
    return 30;
}

// Keeps only the path of an endpoint, dropping any host or query, because handlers are registered
// by path.
QString endpointPath(const QString& endpoint) {
    return QUrl(endpoint, QUrl::TolerantMode).path();
}

} // namespace

// The ticket desk learns who is asking through the callback, where 0 stands for nobody signed in.
// The signing key is drawn anew for each DemoPanel, so a token issued by an earlier one fails the
// signature check and its user has to sign in again.
DemoPanel::DemoPanel(const DemoSeed& initial, QObject* parent)
    : QObject(parent)
    , ticketDesk(panel,
                 [this](const FakePanelRequest& request) {
                     const Account* account = authorised(request);
                     return account ? account->id : 0;
                 })
    , seed(initial)
    , signingKey(randomBytes(32)) {
    // The order in this loop matters: addAccount gives the id that the tickets are filed under,
    // and addPlan must have run before the start times are moved back.
    for (const DemoAccount& account : initial.accounts) {
        Account& added = addAccount(account);
        added.createdMs = nowMs() - SeedAgeMs;
        for (const DemoPlan& plan : account.plans)
            addPlan(added, plan);
        // addPlan has just stamped the plans with the present time; this moves them back to the
        // account's creation, five days ago. A seeded 30-day plan therefore shows about 25 days
        // left.
        for (Plan& plan : added.plans)
            plan.startMs = added.createdMs;
        // An account seeded with the free plan counts as having claimed it, so the cool-down
        // applies to it from the start. With a cool-down of 7200 seconds, a claim right after
        // start-up is told to wait about 3600.
        for (const DemoPlan& plan : account.plans) {
            if (plan.subscribeId == initial.freePlan.subscribeId)
                added.freeClaimedMs = nowMs() - 3600 * 1000; // claimed an hour ago
        }
        ticketDesk.seed(added.id, account.tickets);
    }
    installRoutes();
}

bool DemoPanel::listen(quint16 port) {
    return panel.listen(port);
}

QString DemoPanel::errorString() const {
    return panel.errorString();
}

// For endpoints from the API table, which may be more than a bare path. The payment page and the
// version file already have plain paths and go to the panel directly.
void DemoPanel::route(const QByteArray& method, const QString& endpoint, FakePanel::Handler handler) {
    panel.setHandler(method, endpointPath(endpoint), std::move(handler));
}

void DemoPanel::installRoutes() {
    using namespace ApiEndpoints;
    // The bool tells the shared handlers whether the request identifies its user by telephone
    // (true) or by email (false).
    route("POST", Auth::Login, [this](const FakePanelRequest& r) { return signIn(r, false); });
    route("POST", Auth::LoginTelephone, [this](const FakePanelRequest& r) { return signIn(r, true); });
    route("POST", Auth::Register, [this](const FakePanelRequest& r) { return registerAccount(r, false); });
    route("POST", Auth::RegisterTelephone,
          [this](const FakePanelRequest& r) { return registerAccount(r, true); });
    route("POST", Auth::ResetPassword, [this](const FakePanelRequest& r) { return resetPassword(r, false); });
    route("POST", Auth::ResetTelephone, [this](const FakePanelRequest& r) { return resetPassword(r, true); });
    route("POST", Common::SendCode, [this](const FakePanelRequest& r) { return sendCode(r, false); });
    route("POST", Common::SendSmsCode, [this](const FakePanelRequest& r) { return sendCode(r, true); });
    route("POST", Common::CheckCode, [this](const FakePanelRequest& r) { return checkCode(r); });
    route("GET", Common::SiteConfig,
          [this](const FakePanelRequest&) { return FakePanelReply::success(seed.siteConfig); });
    route("GET", User::Info, [this](const FakePanelRequest& r) { return userInfo(r); });
    route("GET", User::Subscribe, [this](const FakePanelRequest& r) { return userSubscriptions(r); });
    route("GET", Subscribe::Config, [this](const FakePanelRequest& r) { return subscriptionConfig(r); });
    route("POST", Subscribe::ClaimFree, [this](const FakePanelRequest& r) { return claimFree(r); });
    // The announcement code sees no accounts, only this yes-or-no answer on the session.
    installDemoAnnouncements(panel, seed.announcements,
                             [this](const FakePanelRequest& request) { return authorised(request) != nullptr; });
    route("GET", Subscribe::List, [this](const FakePanelRequest& r) { return storeCatalogue(r); });
    route("GET", Portal::PaymentMethod, [this](const FakePanelRequest& r) { return storePaymentMethods(r); });
    route("POST", Order::Pre, [this](const FakePanelRequest& r) { return previewOrder(r); });
    // The number is the order type that is stored on the order and later steers fulfil(): 1 buys a
    // new plan, 2 renews a held one, 3 resets its traffic.
    route("POST", Order::Purchase, [this](const FakePanelRequest& r) { return placeOrder(r, 1); });
    route("POST", Order::Renewal, [this](const FakePanelRequest& r) { return placeOrder(r, 2); });
    route("POST", Order::Reset, [this](const FakePanelRequest& r) { return placeOrder(r, 3); });
    route("POST", Portal::OrderCheckout, [this](const FakePanelRequest& r) { return checkout(r); });
    route("GET", Order::Detail, [this](const FakePanelRequest& r) { return orderDetail(r); });
    panel.setHandler("GET", QString::fromLatin1(PaymentPagePath),
                     [this](const FakePanelRequest& r) { return paymentPage(r); });
    panel.setHandler("GET", QString::fromLatin1(VersionFilePath),
                     [this](const FakePanelRequest&) { return FakePanelReply::json(seed.versionFile); });
}

// --- accounts and sessions ---------------------------------------------------------------------------

DemoPanel::Account& DemoPanel::addAccount(const DemoAccount& seedAccount) {
    // The seed's plans are dropped from the stored copy because the live ones are kept in
    // account.plans, each with its own id, token and start time. The constructor adds them one by
    // one through addPlan; a newly registered account starts with none.
    Account account;
    account.id = nextAccountId++;
    account.seed = seedAccount;
    account.seed.plans.clear();
    account.createdMs = nowMs();
    accounts.push_back(account);
    // Refers to the stored element, not to the local copy, so callers can go on changing the
    // account through it.
    return accounts.back();
}

void DemoPanel::addPlan(Account& account, const DemoPlan& plan) {
    Plan added;
    added.id = nextPlanId++;
    added.seed = plan;
    // A token fixed in the seed is kept, so a configuration link can be known in advance. Callers
    // that want a new link clear the token first, as claimFree and fulfil do.
    added.token = plan.token.isEmpty() ? randomText(16) : plan.token;
    added.startMs = nowMs();
    account.plans.append(added);
}

DemoPanel::Account* DemoPanel::findByEmail(const QString& email) {
    // Accounts registered by telephone have an empty email, so without this check a request with
    // no email would match the first of them. findByTelephone needs the same check for the
    // opposite reason.
    if (email.isEmpty())
        return nullptr;
    for (Account& account : accounts) {
        // Letter case is ignored, so an address cannot be registered a second time in different
        // capitals.
        if (account.seed.email.compare(email, Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

DemoPanel::Account* DemoPanel::findByTelephone(const QString& telephone) {
    if (telephone.isEmpty())
        return nullptr;
    for (Account& account : accounts) {
        if (account.seed.telephone == telephone)
            return &account;
    }
    return nullptr;
}

// A signed JWT: the client reads "exp" to know when to renew; the panel checks the signature.
QString DemoPanel::issueToken(const Account& account) const {
    // Seconds, as the JWT claims "iat" and "exp" require, unlike the milliseconds used elsewhere
    // here.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    // accountIdOfToken reads back only "UserId" and "exp". The random session id makes two tokens
    // differ even when they are issued to one account in the same second.
    const QJsonObject claims{
        {QStringLiteral("UserId"), account.id},
        {QStringLiteral("SessionId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + TokenLifetimeSeconds}};
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The signature covers the encoded header and payload joined by a dot. accountIdOfToken
    // rebuilds exactly these bytes, so a change to the layout has to be made in both places.
    const QByteArray signature = base64Url(
        QMessageAuthenticationCode::hash(header + '.' + payload, signingKey, QCryptographicHash::Sha256));
    return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

// Gives the account id of a token that has three parts, a matching signature and an expiry still
// ahead, and nullopt otherwise. The claims are decoded only after the signature has matched. The
// id may still belong to no account; authorised() looks it up.
std::optional<int> DemoPanel::accountIdOfToken(const QByteArray& token) const {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    // The signature is worked out again over the parts as received and compared in its encoded
    // form, so the received signature never needs decoding.
    const QByteArray expected = base64Url(
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], signingKey, QCryptographicHash::Sha256));
    // Compare every byte, so the time taken does not tell how much of a forged signature was right.
    if (expected.size() != parts[2].size())
        return std::nullopt;
    // Collects the differing bits of all bytes; it stays 0 only if each pair is equal.
    char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= char(expected[i] ^ parts[2][i]);
    if (difference != 0)
        return std::nullopt;
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    // A missing "exp" reads as 0 and so counts as expired. A token also ends in the very second
    // named by "exp", not after it.
    if (claims.value(QLatin1String("exp")).toDouble() <= double(QDateTime::currentSecsSinceEpoch()))
        return std::nullopt;
    return claims.value(QLatin1String("UserId")).toInt();
}

// The gate for handlers that need a signed-in user. The header must hold the bare token: a prefix
// such as "Bearer " would become part of the first section and break the signature match. The
// pointer refers to the stored account, so changes made through it last.
DemoPanel::Account* DemoPanel::authorised(const FakePanelRequest& request) {
    const std::optional<int> id = accountIdOfToken(request.header("Authorization"));
    if (!id)
        return nullptr;
    for (Account& account : accounts) {
        if (account.id == *id)
            return &account;
    }
    return nullptr;
}

FakePanelReply DemoPanel::signIn(const FakePanelRequest& request, bool telephone) {
    const QJsonObject body = request.json();
    const QString password = text(body, "password");
    Account* account = nullptr;
    bool accepted = false;
    if (telephone) {
        // Another area code is treated like an unknown number and ends in the same refusal.
        account = text(body, "telephone_area_code") == AreaCode ? findByTelephone(text(body, "telephone"))
                                                                : nullptr;
        // A sign-in code is the other way in; the demo takes any code it is given.
        const QString code = text(body, "telephone_code");
        // A password, when given, decides alone and the code is not looked at; the code counts
        // only if the password is empty.
        accepted = account && (password.isEmpty() ? !code.isEmpty() : account->seed.password == password);
    } else {
        account = findByEmail(text(body, "email"));
        // Email sign-in has no code alternative, so an empty password is refused even if the
        // account's own password were empty.
        accepted = account && !password.isEmpty() && account->seed.password == password;
    }
    // One message covers both an unknown account and a wrong password. Past this point account
    // cannot be null, because accepted includes that test.
    if (!accepted)
        return refuse(telephone ? QStringLiteral("Invalid phone number or password")
                                : QStringLiteral("Invalid email or password"));
    return FakePanelReply::success(QJsonObject{{QStringLiteral("token"), issueToken(*account)}});
}

// Checks run in a fixed order, and the first failure is the one reported: shape of the identity,
// existing account, code, password. Nothing is stored until all have passed.
FakePanelReply DemoPanel::registerAccount(const FakePanelRequest& request, bool telephone) {
    const QJsonObject body = request.json();
    const QString identity = telephone ? text(body, "telephone") : text(body, "email");
    if (telephone ? (text(body, "telephone_area_code") != AreaCode || !plausibleTelephone(identity))
                  : !plausibleEmail(identity))
        return refuse(telephone ? QStringLiteral("Invalid phone number")
                                : QStringLiteral("Invalid email address"));
    if (telephone ? findByTelephone(identity) != nullptr : findByEmail(identity) != nullptr)
        return refuse(QStringLiteral("User already exists"));
    // The demo sends no real codes and takes any code it is given.
    if (text(body, "code").isEmpty())
        return refuse(QStringLiteral("Invalid verification code"));
    const QString password = text(body, "password");
    if (password.isEmpty())
        return refuse(QStringLiteral("Password is required"));

    DemoAccount fresh;
    (telephone ? fresh.telephone : fresh.email) = identity;
    // Only the chosen identity is filled in; the other stays empty, which is why the find
    // functions turn away empty input.
    fresh.password = password;
    // Four random bytes give eight upper-case hex digits.
    fresh.referCode = randomText(4).toUpper();
    // The reply already carries a token, so a new user is signed in without a separate login call.
    return FakePanelReply::success(QJsonObject{{QStringLiteral("token"), issueToken(addAccount(fresh))}});
}

FakePanelReply DemoPanel::resetPassword(const FakePanelRequest& request, bool telephone) {
    const QJsonObject body = request.json();
    Account* account =
        telephone ? findByTelephone(text(body, "telephone")) : findByEmail(text(body, "email"));
    if (!account)
        return refuse(QStringLiteral("User does not exist"));
    if (text(body, "code").isEmpty())
        return refuse(QStringLiteral("Invalid verification code"));
    const QString password = text(body, "password");
    if (password.isEmpty())
        return refuse(QStringLiteral("Password is required"));
    // Changes the stored account, so the next sign-in must use the new password. Unlike
    // registration, the reply holds no token.
    account->seed.password = password;
    return FakePanelReply::success();
}

// Refuses a badly formed identity, and for purpose 1 also one that already has an account. Other
// purposes go through whether or not the account exists.
FakePanelReply DemoPanel::sendCode(const FakePanelRequest& request, bool telephone) {
    const QJsonObject body = request.json();
    const QString identity = telephone ? text(body, "telephone") : text(body, "email");
    if (telephone ? !plausibleTelephone(identity) : !plausibleEmail(identity))
        return codeReply(false, telephone ? QStringLiteral("Invalid phone number")
                                          : QStringLiteral("Invalid email address"));
    const bool exists = telephone ? findByTelephone(identity) != nullptr : findByEmail(identity) != nullptr;
    const int purpose = body.value(QLatin1String("type")).toInt();
    if (purpose == 1 && exists)
        return codeReply(false, QStringLiteral("User already exists"));
    // The code leaves through the codeSent signal and is not stored. It is padded to six digits,
    // so 42 is sent as "000042".
    emit codeSent(identity, QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10,
                                                    QLatin1Char('0')));
    return codeReply(true, QString());
}

FakePanelReply DemoPanel::checkCode(const FakePanelRequest& request) {
    // Any non-empty code is accepted, in line with registration and password reset.
    return codeReply(!text(request.json(), "code").isEmpty(), QStringLiteral("Invalid verification code"));
}

// --- the signed-in user's records --------------------------------------------------------------------

FakePanelReply DemoPanel::userInfo(const FakePanelRequest& request) {
    const Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    // One entry for each identity the account really has, so an account registered by telephone
    // lists no email. The telephone is sent with the area code in front, as one string without a
    // separator.
    QJsonArray methods;
    if (!account->seed.email.isEmpty())
        methods.append(QJsonObject{{QStringLiteral("auth_type"), QStringLiteral("email")},
                                   {QStringLiteral("auth_identifier"), account->seed.email},
                                   {QStringLiteral("verified"), true}});
    if (!account->seed.telephone.isEmpty())
        methods.append(QJsonObject{{QStringLiteral("auth_type"), QStringLiteral("mobile")},
                                   {QStringLiteral("auth_identifier"), AreaCode + account->seed.telephone},
                                   {QStringLiteral("verified"), true}});
    const QJsonObject user{{QStringLiteral("id"), account->id},
                           {QStringLiteral("avatar"), QString()},
                           {QStringLiteral("balance"), account->seed.balance},
                           {QStringLiteral("commission"), 0},
                           {QStringLiteral("referral_percentage"), 0},
                           {QStringLiteral("only_first_purchase"), false},
                           {QStringLiteral("gift_amount"), account->seed.giftAmount},
                           {QStringLiteral("telegram"), 0},
                           {QStringLiteral("refer_code"), account->seed.referCode},
                           {QStringLiteral("referer_id"), 0},
                           {QStringLiteral("enable"), true},
                           {QStringLiteral("is_admin"), false},
                           {QStringLiteral("enable_balance_notify"), false},
                           {QStringLiteral("enable_login_notify"), false},
                           {QStringLiteral("enable_subscribe_notify"), false},
                           {QStringLiteral("enable_trade_notify"), false},
                           {QStringLiteral("auth_methods"), methods},
                           {QStringLiteral("user_devices"), QJsonArray()},
                           {QStringLiteral("rules"), QJsonArray()},
                           {QStringLiteral("created_at"), account->createdMs},
                           {QStringLiteral("updated_at"), account->createdMs},
                           {QStringLiteral("deleted_at"), QJsonValue(QJsonValue::Null)}};
    return FakePanelReply::success(user);
}

// Builds the client's view of one plan from two sources: the seed part gives traffic, nodes and
// validity, and the live part gives id, token and start time. The expiry is worked out here on
// each call, so a renewal only has to change startMs or validDays.
QJsonObject DemoPanel::planRecord(const Account& account, const Plan& plan) const {
    const DemoPlan& p = plan.seed;
    QJsonArray nodes;
    for (qsizetype i = 0; i < p.nodes.size(); ++i) {
        const DemoNode& node = p.nodes[i];
        // Node ids are just positions counted from 1, so they are unique within one plan but
        // repeat across plans.
        nodes.append(QJsonObject{{QStringLiteral("id"), int(i + 1)},
                                 {QStringLiteral("name"), node.tag},
                                 {QStringLiteral("uuid"), QString()},
                                 {QStringLiteral("protocol"), node.protocol},
                                 {QStringLiteral("port"), node.port},
                                 {QStringLiteral("address"), node.address},
                                 {QStringLiteral("tags"), QJsonArray{node.country}},
                                 {QStringLiteral("country"), node.country},
                                 {QStringLiteral("city"), node.city},
                                 {QStringLiteral("created_at"), plan.startMs}});
    }
    // An expiry of 0 stands for a plan without an end, which is what validDays of 0 means.
    // Otherwise 30 valid days end exactly 30 times DayMs after the start.
    const qint64 expiry = p.validDays > 0 ? plan.startMs + p.validDays * DayMs : 0;
    return QJsonObject{{QStringLiteral("id"), plan.id},
                       {QStringLiteral("user_id"), account.id},
                       {QStringLiteral("order_id"), p.orderId},
                       {QStringLiteral("subscribe_id"), p.subscribeId},
                       {QStringLiteral("subscribe"), p.subscribe},
                       {QStringLiteral("start_time"), plan.startMs},
                       {QStringLiteral("expire_time"), expiry},
                       {QStringLiteral("finished_at"), 0},
                       {QStringLiteral("reset_time"), plan.startMs + 30 * DayMs},
                       {QStringLiteral("traffic"), p.traffic},
                       {QStringLiteral("download"), p.download},
                       {QStringLiteral("upload"), p.upload},
                       {QStringLiteral("token"), plan.token},
                       {QStringLiteral("status"), 1},
                       {QStringLiteral("created_at"), plan.startMs},
                       {QStringLiteral("updated_at"), plan.startMs},
                       {QStringLiteral("is_try_out"), p.isTryOut},
                       {QStringLiteral("nodes"), nodes}};
}

FakePanelReply DemoPanel::userSubscriptions(const FakePanelRequest& request) {
    const Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    QJsonArray list;
    // Plans past their expiry are listed too; the client has to judge by "expire_time".
    for (const Plan& plan : account->plans)
        list.append(planRecord(*account, plan));
    return FakePanelReply::success(
        QJsonObject{{QStringLiteral("list"), list}, {QStringLiteral("total"), list.size()}});
}

// The configuration download: a Base64 body of share links, one a line, found by the plan token alone.
FakePanelReply DemoPanel::subscriptionConfig(const FakePanelRequest& request) {
    // No Authorization header is needed, since the plan token itself names the plan. An empty
    // token is turned away before the search.
    const QString token = request.queryItem(QStringLiteral("token"));
    if (!token.isEmpty()) {
        for (const Account& account : accounts) {
            for (const Plan& plan : account.plans) {
                if (plan.token != token)
                    continue;
                QStringList links;
                for (const DemoNode& node : plan.seed.nodes)
                    links.append(node.link);
                // The links are joined by line breaks first and then encoded as a whole, not one
                // by one. The body goes out raw, without the JSON envelope.
                return FakePanelReply::raw(links.join(u'\n').toUtf8().toBase64());
            }
        }
    }
    // A real 404 status, unlike the refusals of the JSON handlers, which travel in an ordinary
    // reply.
    return FakePanelReply::error(404, QStringLiteral("Subscription not found"));
}

// One free plan per account; claiming again within the cool-down says how long to wait, and after
// it the free plan starts afresh.
FakePanelReply DemoPanel::claimFree(const FakePanelRequest& request) {
    Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    const qint64 now = nowMs();
    // Widened before multiplying, because a cool-down of 25 days or more in milliseconds does not
    // fit a 32-bit int.
    const qint64 cooldownMs = qint64(seed.freeClaimCooldownSeconds) * 1000;
    // A freeClaimedMs of 0 means the account has not claimed yet, so no cool-down applies.
    if (account->freeClaimedMs > 0 && now - account->freeClaimedMs < cooldownMs) {
        // Rounds up to whole seconds: with 1500 ms left, (1500 + 999) / 1000 gives 2. Rounding
        // down could report 0 while a claim would still be turned away.
        const qint64 remaining = (account->freeClaimedMs + cooldownMs - now + 999) / 1000;
        // Having to wait is not a refusal: the envelope reports success and the "success" field
        // inside the data says false.
        return FakePanelReply::success(
            QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("remaining_time"), remaining}});
    }
    // Removing the old free plan first keeps the account at one. Its token goes with it, so
    // configuration links made from that token stop working.
    account->plans.removeIf(
        [this](const Plan& plan) { return plan.seed.subscribeId == seed.freePlan.subscribeId; });
    // The template is copied with its usage zeroed and its token cleared, so that addPlan gives
    // the new plan a token of its own.
    DemoPlan fresh = seed.freePlan;
    fresh.download = 0;
    fresh.upload = 0;
    fresh.token.clear();
    addPlan(*account, fresh);
    account->freeClaimedMs = now;
    return FakePanelReply::success(
        QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("remaining_time"), 0}});
}

// --- the store ---------------------------------------------------------------------------------------

FakePanelReply DemoPanel::storeCatalogue(const FakePanelRequest& request) {
    if (!authorised(request))
        return refuse(InvalidAccess);
    return FakePanelReply::success(QJsonObject{{QStringLiteral("list"), seed.store.catalogue},
                                               {QStringLiteral("total"), seed.store.catalogue.size()}});
}

FakePanelReply DemoPanel::storePaymentMethods(const FakePanelRequest& request) {
    if (!authorised(request))
        return refuse(InvalidAccess);
    // The ids in this list are the ones quote() and placeOrder() accept as "payment".
    return FakePanelReply::success(QJsonObject{{QStringLiteral("list"), seed.store.paymentMethods}});
}

// Returns a copy of the first catalogue entry with this id, or nullopt. An order can outlive the
// answer, so callers such as fulfil and orderDetail handle the empty case.
std::optional<QJsonObject> DemoPanel::cataloguePlan(int id) const {
    for (const QJsonValue& plan : seed.store.catalogue) {
        if (plan.toObject().value(QLatin1String("id")).toInt() == id)
            return plan.toObject();
    }
    return std::nullopt;
}

std::optional<QJsonObject> DemoPanel::paymentMethod(int id) const {
    for (const QJsonValue& method : seed.store.paymentMethods) {
        if (method.toObject().value(QLatin1String("id")).toInt() == id)
            return method.toObject();
    }
    return std::nullopt;
}

// Searches only the given account's plans, so a plan id that belongs to someone else is simply not
// found.
DemoPanel::Plan* DemoPanel::findPlan(Account& account, int planId) {
    for (Plan& plan : account.plans) {
        if (plan.id == planId)
            return &plan;
    }
    return nullptr;
}

// The price of a number of periods: the plan's period discount first, then the coupon.
DemoPanel::Quote DemoPanel::quote(int subscribeId, int quantity, int paymentId, const QString& coupon) const {
    // A failed check sets refusal and returns early. The amounts may be partly filled by then, so
    // callers must test refusal before they use any of them.
    Quote result;
    const std::optional<QJsonObject> plan = cataloguePlan(subscribeId);
    if (!plan) {
        result.refusal = QStringLiteral("Subscribe not found");
        return result;
    }
    if (quantity < 1) {
        result.refusal = QStringLiteral("Invalid quantity");
        return result;
    }
    if (!paymentMethod(paymentId)) {
        result.refusal = QStringLiteral("Payment method not found");
        return result;
    }
    // Amounts are whole hundredths of the currency unit, as the division by 100 in paymentPage
    // shows.
    result.price = qint64(plan->value(QLatin1String("unit_price")).toDouble()) * quantity;
    for (const QJsonValue& offer : plan->value(QLatin1String("discount")).toArray()) {
        // An offer applies only to exactly its own quantity: one for 3 periods does nothing for 4.
        if (offer.toObject().value(QLatin1String("quantity")).toInt() == quantity) {
            // The value is the share still to be paid, not the share taken off. For 3 periods at
            // 1000 and a value of 90, the price is 3000, 2700 remains and the discount is 300.
            const double percentOfPrice = offer.toObject().value(QLatin1String("discount")).toDouble();
            result.discount = result.price - qRound64(double(result.price) * percentOfPrice / 100.0);
        }
    }
    const qint64 afterDiscount = result.price - result.discount;
    if (!coupon.isEmpty()) {
        // Coupon codes must match exactly, including letter case.
        const auto found = std::find_if(seed.store.coupons.cbegin(), seed.store.coupons.cend(),
                                        [&coupon](const DemoCoupon& c) { return c.code == coupon; });
        if (found == seed.store.coupons.cend()) {
            result.refusal = QStringLiteral("Coupon not found");
            return result;
        }
        if (found->expired) {
            result.refusal = QStringLiteral("Coupon has expired");
            return result;
        }
        // A percentage wins over a fixed amount and is taken from the price after the period
        // discount: 10 percent of 2700 is 270, leaving 2430. A fixed amount is capped at what
        // remains, so the total cannot drop below zero.
        result.couponDiscount = found->percentOff > 0
                                    ? qRound64(double(afterDiscount) * found->percentOff / 100.0)
                                    : qMin(found->amountOff, afterDiscount);
    }
    result.amount = afterDiscount - result.couponDiscount;
    return result;
}

FakePanelReply DemoPanel::previewOrder(const FakePanelRequest& request) {
    if (!authorised(request))
        return refuse(InvalidAccess);
    const QJsonObject body = request.json();
    const QString coupon = text(body, "coupon");
    // Uses the same quote() as placeOrder, so the preview of a purchase matches the order placed
    // from the same fields. Nothing is stored here.
    const Quote price = quote(body.value(QLatin1String("subscribe_id")).toInt(),
                              body.value(QLatin1String("quantity")).toInt(),
                              body.value(QLatin1String("payment")).toInt(), coupon);
    if (!price.refusal.isEmpty())
        return refuse(price.refusal);
    return FakePanelReply::success(QJsonObject{{QStringLiteral("price"), price.price},
                                               {QStringLiteral("amount"), price.amount},
                                               {QStringLiteral("discount"), price.discount},
                                               {QStringLiteral("coupon"), coupon},
                                               {QStringLiteral("coupon_discount"), price.couponDiscount},
                                               {QStringLiteral("fee_amount"), 0}});
}

// Records an order and fixes its price; no money moves and no plan changes until checkout. Only a
// purchase names a catalogue plan. Renewal and reset name a plan the account holds, and the
// catalogue id is taken from that plan.
FakePanelReply DemoPanel::placeOrder(const FakePanelRequest& request, int type) {
    Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    const QJsonObject body = request.json();
    StoreOrder order;
    order.accountId = account->id;
    order.type = type;
    order.paymentId = body.value(QLatin1String("payment")).toInt();
    order.coupon = text(body, "coupon");
    // A traffic reset has no periods, so any quantity in the request is ignored.
    order.quantity = type == 3 ? 1 : body.value(QLatin1String("quantity")).toInt();
    Quote price;
    if (type == 1) {
        order.subscribeId = body.value(QLatin1String("subscribe_id")).toInt();
        price = quote(order.subscribeId, order.quantity, order.paymentId, order.coupon);
    } else {
        const Plan* held = findPlan(*account, body.value(QLatin1String("user_subscribe_id")).toInt());
        if (!held)
            return refuse(QStringLiteral("User subscribe not found"));
        order.userPlanId = held->id;
        order.subscribeId = held->seed.subscribeId;
        // A renewal is priced like a purchase, so it is refused once the plan has left the
        // catalogue. A reset has its own price and skips quote(), which is why the payment method
        // is checked separately here.
        if (type == 2) {
            price = quote(order.subscribeId, order.quantity, order.paymentId, order.coupon);
        } else if (!paymentMethod(order.paymentId)) {
            price.refusal = QStringLiteral("Payment method not found");
        } else {
            const std::optional<QJsonObject> plan = cataloguePlan(order.subscribeId);
            // The catalogue's reset price comes first; for a plan no longer on sale, the copy kept
            // in the held plan is used.
            price.price = plan ? qint64(plan->value(QLatin1String("replacement")).toDouble())
                               : qint64(held->seed.subscribe.value(QLatin1String("replacement")).toDouble());
            price.amount = price.price;
            // A missing "replacement" reads as 0, so it means that no reset is offered rather than
            // a free one.
            if (price.price <= 0)
                price.refusal = QStringLiteral("Traffic reset is not available for this plan");
        }
    }
    if (!price.refusal.isEmpty())
        return refuse(price.refusal);
    // The amounts are copied into the order, and checkout charges these without asking for a new
    // quote.
    order.price = price.price;
    order.discount = price.discount;
    order.couponDiscount = price.couponDiscount;
    order.amount = price.amount;
    order.createdMs = nowMs();
    order.id = nextOrderSerial++;
    // "DEMO", fourteen digits of local time, then the serial padded to four digits, so serial 7
    // ends in "0007". The serial keeps two orders placed in the same second apart.
    order.number = QStringLiteral("DEMO%1%2")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")))
                       .arg(order.id, 4, 10, QLatin1Char('0'));
    orders.push_back(order);
    return FakePanelReply::success(QJsonObject{{QStringLiteral("order_no"), order.number}});
}

// An accountId of 0 searches the orders of all accounts. Handlers with a signed-in user pass that
// account's id, so another user's order number looks unknown to them.
DemoPanel::StoreOrder* DemoPanel::findOrder(const QString& number, int accountId) {
    for (StoreOrder& order : orders) {
        if (order.number == number && (accountId == 0 || order.accountId == accountId))
            return &order;
    }
    return nullptr;
}

// A balance payment completes at once; any other way goes through the demo's payment page and counts
// as paid a few seconds later.
FakePanelReply DemoPanel::checkout(const FakePanelRequest& request) {
    Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    StoreOrder* order = findOrder(text(request.json(), "orderNo"), account->id);
    if (!order)
        return refuse(QStringLiteral("Order not found"));
    // Must come before the status check: if the delay of an earlier checkout has passed, the order
    // becomes paid here and cannot be paid again below.
    settle(*order);
    if (order->status != 1)
        return refuse(QStringLiteral("Order is not pending"));
    const std::optional<QJsonObject> method = paymentMethod(order->paymentId);
    // A payment method no longer in the seed leaves the platform empty, which leads to the payment
    // page branch.
    const QString platform = method ? text(*method, "platform") : QString();
    if (platform == QLatin1String("balance") || platform == QLatin1String("credit")) {
        // Checked before anything changes, so a refused payment leaves the order pending. A
        // balance equal to the amount is enough.
        if (account->seed.balance < order->amount)
            return refuse(QStringLiteral("Insufficient balance"));
        account->seed.balance -= order->amount;
        order->status = 2;
        fulfil(*order);
        return FakePanelReply::success(QJsonObject{{QStringLiteral("type"), QStringLiteral("balance")}});
    }
    // Set only at the first checkout, so opening the payment again does not push the due time
    // back.
    if (order->payAtMs == 0)
        order->payAtMs = nowMs() + qint64(seed.store.paymentDelaySeconds) * 1000;
    QUrl page = panel.url(QString::fromLatin1(PaymentPagePath));
    page.setQuery(QStringLiteral("order_no=") + QString::fromLatin1(QUrl::toPercentEncoding(order->number)));
    return FakePanelReply::success(QJsonObject{{QStringLiteral("type"), QStringLiteral("url")},
                                               {QStringLiteral("checkout_url"), page.toString()}});
}

// Completes an order whose payment delay has passed. Only checkout and orderDetail call it, so a
// plan paid through the page appears in the subscription list after one of those requests, not at
// the due moment itself. Moving the status from 1 to 2 ensures that further calls do nothing.
void DemoPanel::settle(StoreOrder& order) {
    if (order.status == 1 && order.payAtMs > 0 && nowMs() >= order.payAtMs) {
        order.status = 2;
        fulfil(order);
    }
}

// Applies a paid order to the account's plans. It does not look at the status and would grant the
// same thing twice if called twice, so callers set the status to 2 first and call it once.
void DemoPanel::fulfil(StoreOrder& order) {
    Account* account = nullptr;
    for (Account& candidate : accounts) {
        if (candidate.id == order.accountId)
            account = &candidate;
    }
    if (!account)
        return;
    const std::optional<QJsonObject> plan = cataloguePlan(order.subscribeId);
    // Three periods of a "month" plan make 90 days. If the plan has left the catalogue, the empty
    // unit counts as 30 days per period.
    const int days = periodDays(plan ? text(*plan, "unit_time") : QString()) * order.quantity;
    if (order.type == 1) {
        // The grant is a template: its validity comes from the order, its usage starts at zero and
        // its token is cleared so that addPlan makes a new one. A second purchase of the same plan
        // adds another plan beside the first.
        DemoPlan granted = seed.store.grants.value(order.subscribeId);
        granted.validDays = days;
        granted.download = 0;
        granted.upload = 0;
        granted.token.clear();
        addPlan(*account, granted);
        return;
    }
    Plan* held = findPlan(*account, order.userPlanId);
    // The plan may be gone by the time the payment completes, for example when claimFree has
    // replaced it.
    if (!held)
        return;
    // A reset clears the usage only; start and validity stay as they were.
    if (order.type == 3) {
        held->seed.download = 0;
        held->seed.upload = 0;
        return;
    }
    // A plan without an end has nothing to extend. Adding days here would turn it into one that
    // expires.
    if (held->seed.validDays == 0)
        return;
    const qint64 now = nowMs();
    // An ended plan starts again from now, so the days since it lapsed are not counted against the
    // renewal. A running one keeps its start and grows: 30 days plus 30 makes 60, and unused days
    // are kept.
    if (held->startMs + held->seed.validDays * DayMs <= now) {
        held->startMs = now;
        held->seed.validDays = days;
    } else {
        held->seed.validDays += days;
    }
}

FakePanelReply DemoPanel::orderDetail(const FakePanelRequest& request) {
    Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    StoreOrder* order = findOrder(request.queryItem(QStringLiteral("order_no")), account->id);
    if (!order)
        return refuse(QStringLiteral("Order not found"));
    // Settled before the reply is built, so a client that polls this request sees the status turn
    // to 2 once the delay has passed.
    settle(*order);
    const std::optional<QJsonObject> method = paymentMethod(order->paymentId);
    // A payment method or plan missing from the seed is sent as an empty object, so the fields
    // keep their JSON type. A trade number, "T" plus the order number, appears only once the order
    // is paid.
    return FakePanelReply::success(QJsonObject{
        {QStringLiteral("id"), order->id},
        {QStringLiteral("user_id"), order->accountId},
        {QStringLiteral("order_no"), order->number},
        {QStringLiteral("type"), order->type},
        {QStringLiteral("quantity"), order->quantity},
        {QStringLiteral("price"), order->price},
        {QStringLiteral("amount"), order->amount},
        {QStringLiteral("gift_amount"), 0},
        {QStringLiteral("discount"), order->discount},
        {QStringLiteral("coupon"), order->coupon},
        {QStringLiteral("coupon_discount"), order->couponDiscount},
        {QStringLiteral("commission"), 0},
        {QStringLiteral("payment"), method.value_or(QJsonObject())},
        {QStringLiteral("method"), method ? text(*method, "platform") : QString()},
        {QStringLiteral("fee_amount"), 0},
        {QStringLiteral("trade_no"), order->status == 2 ? QStringLiteral("T") + order->number : QString()},
        {QStringLiteral("status"), order->status},
        {QStringLiteral("subscribe_id"), order->subscribeId},
        {QStringLiteral("subscribe"), cataloguePlan(order->subscribeId).value_or(QJsonObject())},
        {QStringLiteral("created_at"), order->createdMs},
        {QStringLiteral("updated_at"), order->createdMs}});
}

// A plain page in place of a payment provider's: nothing to enter, nothing charged.
FakePanelReply DemoPanel::paymentPage(const FakePanelRequest& request) {
    // A browser opens this page without a session token, so the order is looked up by number
    // alone, with 0 for any account.
    const StoreOrder* order = findOrder(request.queryItem(QStringLiteral("order_no")), 0);
    if (!order)
        return FakePanelReply::raw("<!doctype html><title>Order not found</title><p>Order not found.</p>",
                                   404, "text/html; charset=utf-8");
    // From hundredths to units with two decimals: 2430 is shown as 24.30.
    const QString amount = QString::number(double(order->amount) / 100.0, 'f', 2);
    const QString page =
        QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo payment</title></head>"
                       "<body style=\"font-family:sans-serif;max-width:32em;margin:4em auto\">"
                       "<h1>Demo payment</h1><p>Order %1: %2 %3</p>"
                       "<p>This is the demo panel's stand-in for a payment provider. Nothing is charged: "
                       "the order counts as paid %4 seconds after checkout. You can close this page and "
                       "return to the app.</p></body></html>")
            .arg(order->number.toHtmlEscaped(), QStringLiteral("&yen;"), amount,
                 QString::number(seed.store.paymentDelaySeconds));
    return FakePanelReply::raw(page.toUtf8(), 200, "text/html; charset=utf-8");
}
