/*
 * Converts JSON replies from the panel into plain records through fromJson specialisations. How
 * strict the reading is depends on a counter kept for each thread: while a ShapeCheck lives there,
 * a shown value of the wrong kind or a missing required one throws instead of passing as a
 * default. Replies with a message read it first, and nested records are built from the objects and
 * arrays inside.
 */
#include "api.h"

#include "panelReply.h"
#include "utils.h"

namespace API {

namespace {
QLatin1String key(const char* name) {
    return QLatin1String(name);
}
} // namespace

namespace {
// A count and not a flag, so checks can nest: with two alive it is 2, and when the inner one ends
// the remaining 1 still keeps checking on. Being thread-local, a strict read on one thread does
// not make another thread's reads strict.
thread_local int shapeChecks = 0;
} // namespace

ShapeCheck::ShapeCheck() {
    ++shapeChecks;
}

ShapeCheck::~ShapeCheck() {
    --shapeChecks;
}

bool ShapeCheck::active() {
    return shapeChecks > 0;
}

// An absent value passes even under a check; absence is left to checkPresent. Unshown fields pass
// whatever their kind.
void checkKind(bool present, bool fits, Field field) {
    if (field == Field::Shown && present && !fits && ShapeCheck::active())
        throw PanelReply::unreadable();
}

// Takes no Field: under a check, absence throws whether or not the value would be shown.
void checkPresent(bool present) {
    if (!present && ShapeCheck::active())
        throw PanelReply::unreadable();
}

// Numbers sent as text count too: "42" passes, while "", "4.5" and "42x" do not. A JSON number
// passes without a look at its range or fraction.
bool isInt64Value(const QJsonValue& value) {
    if (value.isDouble())
        return true;
    bool number = false;
    if (value.isString())
        value.toString().toLongLong(&number);
    return number;
}

QString readMessage(const QJsonObject& o) {
    return displayText(readText(o, key("msg")));
}

// An element that is not a string becomes an empty text instead of being skipped, unless the check
// throws, so positions and count match the array: ["a", 5] gives "a" and "".
QStringList strArrayFromJson(const QJsonArray& array, Field field) {
    QStringList texts;
    texts.reserve(array.size());
    for (const QJsonValue& element : array) {
        checkKind(true, element.isString(), field);
        texts.append(element.toString());
    }
    return texts;
}

// The account's sign-in methods and devices: no page shows them.
template <> UserAuthMethod fromJson<UserAuthMethod>(const QJsonObject& o) {
    constexpr Field unshown = Field::Unshown;
    // The braces fill the members by position, so this order must follow the struct; swapping its
    // two texts there would still compile.
    return {readText(o, key("auth_type"), unshown), readText(o, key("auth_identifier"), unshown),
            readBool(o, key("verified"), unshown)};
}

template <> UserDevice fromJson<UserDevice>(const QJsonObject& o) {
    constexpr Field unshown = Field::Unshown;
    UserDevice d;
    d.id = readInt(o, key("id"), unshown);
    d.ip = readText(o, key("ip"), unshown);
    d.identifier = readText(o, key("identifier"), unshown);
    d.user_agent = readText(o, key("user_agent"), unshown);
    d.online = readBool(o, key("online"), unshown);
    d.enabled = readBool(o, key("enabled"), unshown);
    d.created_at = readInt64(o, key("created_at"), unshown);
    d.updated_at = readInt64(o, key("updated_at"), unshown);
    return d;
}

// The window shows the balance, the gift amount and the invite code (Rewards); the rest is read and not used.
template <> User fromJson<User>(const QJsonObject& o) {
    constexpr Field unshown = Field::Unshown;
    User u;
    u.id = readInt(o, key("id"), unshown);
    u.avatar = readText(o, key("avatar"), unshown);
    // One of the few fields read without the unshown mark. checkKind ignores a wrong kind in a
    // marked field, so odd data that no page uses does not cost the user the balance.
    u.balance = readDouble(o, key("balance"));
    u.commission = readDouble(o, key("commission"), unshown);
    u.referral_percentage = readDouble(o, key("referral_percentage"), unshown);
    u.only_first_purchase = readBool(o, key("only_first_purchase"), unshown);
    u.gift_amount = readDouble(o, key("gift_amount"));
    u.telegram = readInt(o, key("telegram"), unshown);
    u.refer_code = readText(o, key("refer_code"), PanelLimit::Code);
    u.referer_id = readInt(o, key("referer_id"), unshown);
    u.enable = readBool(o, key("enable"), unshown);
    u.is_admin = readOptionalBool(o, key("is_admin"), unshown);
    u.enable_balance_notify = readBool(o, key("enable_balance_notify"), unshown);
    u.enable_login_notify = readBool(o, key("enable_login_notify"), unshown);
    u.enable_subscribe_notify = readBool(o, key("enable_subscribe_notify"), unshown);
    u.enable_trade_notify = readBool(o, key("enable_trade_notify"), unshown);
    // The mark is given twice, once for the array itself and once for its elements.
    u.auth_methods = arrayFromJson<UserAuthMethod>(readArray(o, key("auth_methods"), unshown), unshown);
    u.user_devices = arrayFromJson<UserDevice>(readArray(o, key("user_devices"), unshown), unshown);
    u.rules = strArrayFromJson(readArray(o, key("rules"), unshown), unshown);
    u.created_at = readInt64(o, key("created_at"), unshown);
    u.updated_at = readInt64(o, key("updated_at"), unshown);
    u.deleted_at = readOptionalInt64(o, key("deleted_at"), unshown);
    return u;
}

template <> LoginResponse fromJson<LoginResponse>(const QJsonObject& o) {
    LoginResponse r;
    r.msg = readMessage(o);
    // Read whatever the message says, unlike in CheckCodeResponse, so a filled record is no sign
    // of success; msg tells that.
    r.data.token = readText(readObject(o, key("data")), key("token"));
    return r;
}

template <> SendCodeResponse fromJson<SendCodeResponse>(const QJsonObject& o) {
    SendCodeResponse r;
    r.msg = readMessage(o);
    const QJsonObject data = readObject(o, key("data"));
    r.status = readBool(data, key("status"));
    r.code = readOptionalText(data, key("code"));
    return r;
}

// Under a shape check a success must say whether the code holds: one without that verdict is no answer,
// never a refused code. A refusal's data is not read.
template <> CheckCodeResponse fromJson<CheckCodeResponse>(const QJsonObject& o) {
    CheckCodeResponse r;
    r.msg = readMessage(o);
    if (!isSuccessMsg(r.msg))
        return r;
    const QJsonObject data = requiredObject(o, key("data"));
    // Has to come before readBool, whose plain bool cannot tell a false that was sent from a
    // status that is missing.
    requiredValue(data, key("status"));
    r.status = readBool(data, key("status"));
    return r;
}

template <> GlobalConfigResponse fromJson<GlobalConfigResponse>(const QJsonObject& o) {
    GlobalConfigResponse r;
    r.msg = readMessage(o);
    // The two sections sit at data.auth.mobile and data.auth.email, each level read from the one
    // above.
    const QJsonObject auth = readObject(readObject(o, key("data")), key("auth"));
    const QJsonObject mobile = readObject(auth, key("mobile"));
    const QJsonObject email = readObject(auth, key("email"));
    r.data.mobile.enable = readBool(mobile, key("enable"));
    r.data.mobile.enable_whitelist = readBool(mobile, key("enable_whitelist"));
    // Qt's toArray() gives an empty array for a missing or null whitelist, so the list then comes
    // out empty.
    r.data.mobile.whitelist = strArrayFromJson(mobile.value(key("whitelist")).toArray());
    r.data.email.enable = readBool(email, key("enable"));
    r.data.email.enable_verify = readBool(email, key("enable_verify"));
    r.data.email.enable_domain_suffix = readBool(email, key("enable_domain_suffix"));
    r.data.email.domain_suffix_list = readText(email, key("domain_suffix_list"));
    return r;
}

} // namespace API
