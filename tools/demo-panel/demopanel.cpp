#include "demopanel.h"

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

constexpr qint64 DayMs = 24LL * 3600 * 1000;
// Seeded plans began a few days ago, so their usage and expiry look lived-in.
constexpr qint64 SeedAgeMs = 5 * DayMs;

const QString InvalidAccess = QStringLiteral("invalid access");
const QString AreaCode = QStringLiteral("86");

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

QString randomText(int bytes) {
    return QString::fromLatin1(randomBytes(bytes).toHex());
}

// Refusals come as ordinary replies whose "msg" is the panel's own wording.
FakePanelReply refuse(const QString& msg, const QJsonValue& data = QJsonValue(QJsonValue::Null)) {
    return FakePanelReply::envelope(msg, data);
}

FakePanelReply codeReply(bool accepted, const QString& refusal) {
    const QJsonObject status{{QStringLiteral("status"), accepted}};
    return accepted ? FakePanelReply::success(status) : refuse(refusal, status);
}

QString text(const QJsonObject& body, const char* key) {
    return body.value(QLatin1String(key)).toString();
}

bool plausibleEmail(const QString& email) {
    const qsizetype at = email.indexOf(u'@');
    return at > 0 && at < email.size() - 1 && !email.contains(u' ');
}

bool plausibleTelephone(const QString& telephone) {
    static const QRegularExpression pattern(QStringLiteral("^1[3-9][0-9]{9}$"));
    return pattern.match(telephone).hasMatch();
}

QString endpointPath(const QString& endpoint) {
    return QUrl(endpoint, QUrl::TolerantMode).path();
}

} // namespace

DemoPanel::DemoPanel(const DemoSeed& initial, QObject* parent)
    : QObject(parent)
    , ticketDesk(panel,
                 [this](const FakePanelRequest& request) {
                     const Account* account = authorised(request);
                     return account ? account->id : 0;
                 })
    , seed(initial)
    , signingKey(randomBytes(32)) {
    for (const DemoAccount& account : initial.accounts) {
        Account& added = addAccount(account);
        added.createdMs = nowMs() - SeedAgeMs;
        for (const DemoPlan& plan : account.plans)
            addPlan(added, plan);
        for (Plan& plan : added.plans)
            plan.startMs = added.createdMs;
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

void DemoPanel::route(const QByteArray& method, const QString& endpoint, FakePanel::Handler handler) {
    panel.setHandler(method, endpointPath(endpoint), std::move(handler));
}

void DemoPanel::installRoutes() {
    using namespace ApiEndpoints;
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
    panel.setHandler("GET", QString::fromLatin1(VersionFilePath),
                     [this](const FakePanelRequest&) { return FakePanelReply::json(seed.versionFile); });
}

// --- accounts and sessions ---------------------------------------------------------------------------

DemoPanel::Account& DemoPanel::addAccount(const DemoAccount& seedAccount) {
    Account account;
    account.id = nextAccountId++;
    account.seed = seedAccount;
    account.seed.plans.clear();
    account.createdMs = nowMs();
    accounts.push_back(account);
    return accounts.back();
}

void DemoPanel::addPlan(Account& account, const DemoPlan& plan) {
    Plan added;
    added.id = nextPlanId++;
    added.seed = plan;
    added.token = plan.token.isEmpty() ? randomText(16) : plan.token;
    added.startMs = nowMs();
    account.plans.append(added);
}

DemoPanel::Account* DemoPanel::findByEmail(const QString& email) {
    if (email.isEmpty())
        return nullptr;
    for (Account& account : accounts) {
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
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QJsonObject claims{
        {QStringLiteral("UserId"), account.id},
        {QStringLiteral("SessionId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + TokenLifetimeSeconds}};
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signature = base64Url(
        QMessageAuthenticationCode::hash(header + '.' + payload, signingKey, QCryptographicHash::Sha256));
    return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

std::optional<int> DemoPanel::accountIdOfToken(const QByteArray& token) const {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray expected = base64Url(
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], signingKey, QCryptographicHash::Sha256));
    // Compare every byte, so the time taken does not tell how much of a forged signature was right.
    if (expected.size() != parts[2].size())
        return std::nullopt;
    char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= char(expected[i] ^ parts[2][i]);
    if (difference != 0)
        return std::nullopt;
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    if (claims.value(QLatin1String("exp")).toDouble() <= double(QDateTime::currentSecsSinceEpoch()))
        return std::nullopt;
    return claims.value(QLatin1String("UserId")).toInt();
}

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
        account = text(body, "telephone_area_code") == AreaCode ? findByTelephone(text(body, "telephone"))
                                                                : nullptr;
        // A sign-in code is the other way in; the demo takes any code it is given.
        const QString code = text(body, "telephone_code");
        accepted = account && (password.isEmpty() ? !code.isEmpty() : account->seed.password == password);
    } else {
        account = findByEmail(text(body, "email"));
        accepted = account && !password.isEmpty() && account->seed.password == password;
    }
    if (!accepted)
        return refuse(telephone ? QStringLiteral("Invalid phone number or password")
                                : QStringLiteral("Invalid email or password"));
    return FakePanelReply::success(QJsonObject{{QStringLiteral("token"), issueToken(*account)}});
}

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
    fresh.password = password;
    fresh.referCode = randomText(4).toUpper();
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
    account->seed.password = password;
    return FakePanelReply::success();
}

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
    return codeReply(true, QString());
}

FakePanelReply DemoPanel::checkCode(const FakePanelRequest& request) {
    return codeReply(!text(request.json(), "code").isEmpty(), QStringLiteral("Invalid verification code"));
}

// --- the signed-in user's records --------------------------------------------------------------------

FakePanelReply DemoPanel::userInfo(const FakePanelRequest& request) {
    const Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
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

QJsonObject DemoPanel::planRecord(const Account& account, const Plan& plan) const {
    const DemoPlan& p = plan.seed;
    QJsonArray nodes;
    for (qsizetype i = 0; i < p.nodes.size(); ++i) {
        const DemoNode& node = p.nodes[i];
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
    for (const Plan& plan : account->plans)
        list.append(planRecord(*account, plan));
    return FakePanelReply::success(
        QJsonObject{{QStringLiteral("list"), list}, {QStringLiteral("total"), list.size()}});
}

// The configuration download: a Base64 body of share links, one a line, found by the plan token alone.
FakePanelReply DemoPanel::subscriptionConfig(const FakePanelRequest& request) {
    const QString token = request.queryItem(QStringLiteral("token"));
    if (!token.isEmpty()) {
        for (const Account& account : accounts) {
            for (const Plan& plan : account.plans) {
                if (plan.token != token)
                    continue;
                QStringList links;
                for (const DemoNode& node : plan.seed.nodes)
                    links.append(node.link);
                return FakePanelReply::raw(links.join(u'\n').toUtf8().toBase64());
            }
        }
    }
    return FakePanelReply::error(404, QStringLiteral("Subscription not found"));
}

// One free plan per account; claiming again within the cool-down says how long to wait, and after
// it the free plan starts afresh.
FakePanelReply DemoPanel::claimFree(const FakePanelRequest& request) {
    Account* account = authorised(request);
    if (!account)
        return refuse(InvalidAccess);
    const qint64 now = nowMs();
    const qint64 cooldownMs = qint64(seed.freeClaimCooldownSeconds) * 1000;
    if (account->freeClaimedMs > 0 && now - account->freeClaimedMs < cooldownMs) {
        const qint64 remaining = (account->freeClaimedMs + cooldownMs - now + 999) / 1000;
        return FakePanelReply::success(
            QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("remaining_time"), remaining}});
    }
    account->plans.removeIf(
        [this](const Plan& plan) { return plan.seed.subscribeId == seed.freePlan.subscribeId; });
    DemoPlan fresh = seed.freePlan;
    fresh.download = 0;
    fresh.upload = 0;
    fresh.token.clear();
    addPlan(*account, fresh);
    account->freeClaimedMs = now;
    return FakePanelReply::success(
        QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("remaining_time"), 0}});
}
