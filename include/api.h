#pragma once

// The panel's endpoint table, its reply envelope and record readers, and the machine values sent with
// the account calls. Shared by every back end that talks to the panel.

#include "buildconfig.h"
#include "panelLimits.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

// Full panel URLs, fixed at build time. Inline variables of one header are initialised in declaration
// order, so BaseURL is always ready before the entries built on it.
namespace ApiEndpoints {
inline const QString BaseURL = QString::fromUtf8(BuildConfig::PanelBaseUrl);

namespace Auth {
inline const QString Login = BaseURL + QStringLiteral("/v1/auth/login");
inline const QString LoginTelephone = BaseURL + QStringLiteral("/v1/auth/login/telephone");
inline const QString Register = BaseURL + QStringLiteral("/v1/auth/register");
inline const QString RegisterTelephone = BaseURL + QStringLiteral("/v1/auth/register/telephone");
inline const QString ResetPassword = BaseURL + QStringLiteral("/v1/auth/reset");
inline const QString ResetTelephone = BaseURL + QStringLiteral("/v1/auth/reset/telephone");
inline const QString Check = BaseURL + QStringLiteral("/v1/auth/check");
inline const QString CheckTelephone = BaseURL + QStringLiteral("/v1/auth/check/telephone");
inline const QString Config = BaseURL + QStringLiteral("/v1/auth/config");
} // namespace Auth

namespace User {
inline const QString Subscribe = BaseURL + QStringLiteral("/v1/public/user/subscribe");
inline const QString Info = BaseURL + QStringLiteral("/v1/public/user/info");
} // namespace User

namespace Portal {
inline const QString Subscribe = BaseURL + QStringLiteral("/v1/public/portal/subscribe");
inline const QString PaymentMethod = BaseURL + QStringLiteral("/v1/public/portal/payment-method");
inline const QString Purchase = BaseURL + QStringLiteral("/v1/public/portal/purchase");
inline const QString PrePurchase = BaseURL + QStringLiteral("/v1/public/portal/pre");
inline const QString OrderCheckout = BaseURL + QStringLiteral("/v1/public/portal/order/checkout");
inline const QString OrderStatus = BaseURL + QStringLiteral("/v1/public/portal/order/status");
} // namespace Portal

namespace Order {
inline const QString Pre = BaseURL + QStringLiteral("/v1/public/order/pre");
inline const QString Purchase = BaseURL + QStringLiteral("/v1/public/order/purchase");
inline const QString Renewal = BaseURL + QStringLiteral("/v1/public/order/renewal");
inline const QString Reset = BaseURL + QStringLiteral("/v1/public/order/reset");
inline const QString List = BaseURL + QStringLiteral("/v1/public/order/list");
inline const QString Detail = BaseURL + QStringLiteral("/v1/public/order/detail");
inline const QString Close = BaseURL + QStringLiteral("/v1/public/order/close");
} // namespace Order

namespace Subscribe {
inline const QString List = BaseURL + QStringLiteral("/v1/public/subscribe/list");
inline const QString NodeList = BaseURL + QStringLiteral("/v1/public/subscribe/node/list");
inline const QString ClaimFree = BaseURL + QStringLiteral("/v1/public/subscribe/claim_free");
inline const QString Config = BaseURL + QStringLiteral("/api/subscribe");
} // namespace Subscribe

namespace Common {
inline const QString SiteConfig = BaseURL + QStringLiteral("/v1/common/site/config");
inline const QString SendCode = BaseURL + QStringLiteral("/v1/common/send_code");
inline const QString SendSmsCode = BaseURL + QStringLiteral("/v1/common/send_sms_code");
inline const QString CheckCode = BaseURL + QStringLiteral("/v1/common/check_verification_code");
inline const QString Heartbeat = BaseURL + QStringLiteral("/v1/common/heartbeat");
} // namespace Common

namespace Announcement {
inline const QString List = BaseURL + QStringLiteral("/v1/public/announcement/list");
} // namespace Announcement

namespace Ticket {
inline const QString Create = BaseURL + QStringLiteral("/v1/public/ticket/");
inline const QString List = BaseURL + QStringLiteral("/v1/public/ticket/list");
inline const QString Detail = BaseURL + QStringLiteral("/v1/public/ticket/detail");
inline const QString Follow = BaseURL + QStringLiteral("/v1/public/ticket/follow");
inline const QString Update = BaseURL + QStringLiteral("/v1/public/ticket/");
} // namespace Ticket
} // namespace ApiEndpoints

namespace API {

inline constexpr QLatin1String SuccessMsg("success");

// The envelope's success test: "msg" must be exactly "success".
inline bool isSuccessMsg(const QString& msg) {
    return msg == SuccessMsg;
}
inline bool isSuccess(const QJsonObject& reply) {
    return isSuccessMsg(reply.value(QLatin1String("msg")).toString());
}

// The panel answers an expired or missing session on some calls with HTTP 200 and a message.
inline bool looksLikeAuthFailureMessage(const QString& message) {
    const QString lower = message.toLower();
    return lower.contains(QLatin1String("invalid access")) || lower.contains(QLatin1String("unauthorized")) ||
           lower.contains(QLatin1String("login")) || message.contains(QStringLiteral("请先登录")) ||
           message.contains(QStringLiteral("请先登陆"));
}

// Reading a reply that the window shows as a list or a figure. There a value of another JSON kind than its
// field's (a balance "12x", an invite code sent as a number, a list that is no array) would show as a false
// zero, an empty text or an empty list: while a ShapeCheck lives on this thread, such a value of a shown
// field (Field below) makes the whole reply unreadable (PanelReply::unreadable is thrown) instead of
// reading as its kind's default. A missing or null value still reads as the default, unless the reader
// requires it. The readers that use it run on the panel reader, which takes the throw for a failed load.
class ShapeCheck {
public:
    ShapeCheck();
    ~ShapeCheck();
    ShapeCheck(const ShapeCheck&) = delete;
    ShapeCheck& operator=(const ShapeCheck&) = delete;
    static bool active();
};

// What the window does with a field, decided where its record is read. A field it shows or acts on (a
// figure, a text, a state, an id it opens or sends, a flag that picks what is shown) may not read as a
// false default. Any other is read but never used: its value of another kind reads as its kind's default,
// under a ShapeCheck too, so that it fails nothing and the page shows what came. A reader given no Field
// reads a shown one.
enum class Field { Shown, Unshown };

// Both throw only under a ShapeCheck: a value that is there (neither missing nor null) and does not fit its
// field (a shown one), or a value that the reply must hold and does not.
void checkKind(bool present, bool fits, Field field = Field::Shown);
void checkPresent(bool present);
inline bool isPresent(const QJsonValue& value) {
    return !value.isUndefined() && !value.isNull();
}
inline void checkValue(const QJsonValue& value, bool fits, Field field = Field::Shown) {
    checkKind(isPresent(value), fits, field);
}
// The value under `key`, which the reply must hold.
inline QJsonValue requiredValue(const QJsonObject& o, QLatin1String key) {
    const QJsonValue value = o.value(key);
    checkPresent(isPresent(value));
    return value;
}
// A whole number, or a text that holds one: what a 64-bit field takes.
bool isInt64Value(const QJsonValue& value);

// One fixed rule per field kind; a missing, null or (outside a ShapeCheck, or unshown) mistyped value gives
// the kind's default.
inline int readInt(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, value.isDouble(), field);
    return value.toInt(0);
}
inline qint64 readInt64(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, isInt64Value(value), field);
    return value.toVariant().toLongLong();
}
inline double readDouble(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, value.isDouble(), field);
    return value.toDouble(0);
}
inline bool readBool(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, value.isBool(), field);
    return value.toBool(false);
}
inline QString readText(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, value.isString(), field);
    return value.toString();
}
// A text cut to `limit` characters with the cut mark (panelLimits.h): one the window shows, or one that
// is kept only in bounds.
inline QString readText(const QJsonObject& o, QLatin1String key, int limit, Field field = Field::Shown) {
    return PanelLimit::cutText(readText(o, key, field), limit);
}
// The envelope's "msg" as the interface may show it: one line, of bounded length.
QString readMessage(const QJsonObject& o);
inline QJsonObject readObject(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, value.isObject(), field);
    return value.toObject();
}
inline QJsonArray readArray(const QJsonObject& o, QLatin1String key, Field field = Field::Shown) {
    const QJsonValue value = o.value(key);
    checkValue(value, value.isArray(), field);
    return value.toArray();
}
// An object or an array the reply must hold (the "data" of a list or of the user information, a list's
// array): under a ShapeCheck, one that is missing, null or of another kind makes it unreadable.
inline QJsonObject requiredObject(const QJsonObject& o, QLatin1String key) {
    requiredValue(o, key);
    return readObject(o, key);
}
inline QJsonArray requiredArray(const QJsonObject& o, QLatin1String key) {
    requiredValue(o, key);
    return readArray(o, key);
}
// An element of a list of records.
inline QJsonObject elementObject(const QJsonValue& element, Field field = Field::Shown) {
    checkKind(true, element.isObject(), field);
    return element.toObject();
}

// Optional fields exist only when the key is present and not null.
inline bool hasValue(const QJsonObject& o, QLatin1String key) {
    return o.contains(key) && !o.value(key).isNull();
}
inline std::optional<bool> readOptionalBool(const QJsonObject& o, QLatin1String key,
                                            Field field = Field::Shown) {
    return hasValue(o, key) ? std::optional<bool>(readBool(o, key, field)) : std::nullopt;
}
inline std::optional<qint64> readOptionalInt64(const QJsonObject& o, QLatin1String key,
                                                Field field = Field::Shown) {
    return hasValue(o, key) ? std::optional<qint64>(readInt64(o, key, field)) : std::nullopt;
}
inline std::optional<QString> readOptionalText(const QJsonObject& o, QLatin1String key) {
    return hasValue(o, key) ? std::optional<QString>(readText(o, key)) : std::nullopt;
}

template <typename T> T fromJson(const QJsonObject& object);

// The records of `array`; `field` says whether its elements are shown, each record's reader which of its
// own fields are.
template <typename T> std::vector<T> arrayFromJson(const QJsonArray& array, Field field = Field::Shown) {
    std::vector<T> records;
    records.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& element : array)
        records.push_back(fromJson<T>(elementObject(element, field)));
    return records;
}
// The first `limit` records of `array` at most (panelLimits.h).
template <typename T> std::vector<T> arrayFromJson(const QJsonArray& array, qsizetype limit) {
    const qsizetype count = std::min(array.size(), limit);
    std::vector<T> records;
    records.reserve(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        records.push_back(fromJson<T>(elementObject(array.at(i))));
    return records;
}

QStringList strArrayFromJson(const QJsonArray& array, Field field = Field::Shown);

// The top-level object of a reply document; anything else (an array, a non-JSON body) reads as empty.
inline QJsonObject replyObject(const QJsonDocument& document) {
    return document.object();
}

struct UserAuthMethod {
    QString auth_type;
    QString auth_identifier;
    bool verified = false;
};

struct UserDevice {
    int id = 0;
    QString ip;
    QString identifier;
    QString user_agent;
    bool online = false;
    bool enabled = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;
};

struct User {
    int id = 0;
    QString avatar;
    double balance = 0;
    double commission = 0;
    double referral_percentage = 0;
    bool only_first_purchase = false;
    double gift_amount = 0;
    int telegram = 0;
    QString refer_code;
    int referer_id = 0;
    bool enable = false;
    std::optional<bool> is_admin;
    bool enable_balance_notify = false;
    bool enable_login_notify = false;
    bool enable_subscribe_notify = false;
    bool enable_trade_notify = false;
    std::vector<UserAuthMethod> auth_methods;
    std::vector<UserDevice> user_devices;
    QStringList rules;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    std::optional<qint64> deleted_at;
};

struct LoginResponse {
    struct Data {
        QString token;
    };
    QString msg;
    Data data;
};

struct SendCodeResponse {
    QString msg;
    bool status = false;
    std::optional<QString> code;
};

struct CheckCodeResponse {
    QString msg;
    bool status = false;
};

struct GlobalConfigData {
    struct Mobile {
        bool enable = false;
        bool enable_whitelist = false;
        QStringList whitelist;
    };
    struct Email {
        bool enable = false;
        bool enable_verify = false;
        bool enable_domain_suffix = false;
        QString domain_suffix_list;
    };
    Mobile mobile;
    Email email;
};

struct GlobalConfigResponse {
    QString msg;
    GlobalConfigData data;
};

template <> UserAuthMethod fromJson<UserAuthMethod>(const QJsonObject& object);
template <> UserDevice fromJson<UserDevice>(const QJsonObject& object);
template <> User fromJson<User>(const QJsonObject& object);
template <> LoginResponse fromJson<LoginResponse>(const QJsonObject& object);
template <> SendCodeResponse fromJson<SendCodeResponse>(const QJsonObject& object);
template <> CheckCodeResponse fromJson<CheckCodeResponse>(const QJsonObject& object);
template <> GlobalConfigResponse fromJson<GlobalConfigResponse>(const QJsonObject& object);

} // namespace API

// Values that describe this machine to the panel. Each call computes its value afresh.
namespace Platform {

// The first IPv4 address of an interface that is up, running and not loopback; "127.0.0.1" when none.
QString publicIpAddress();
// "Tervo VPN/1.1.0 (windows)".
QString userAgent();
// "en", "zh" or "zh-Hant": the language chosen in the settings file, else the system locale's.
QString displayLanguage();

// Pure cores of the functions above, for callers that already hold the inputs.
struct InterfaceInfo {
    QNetworkInterface::InterfaceFlags flags;
    QList<QHostAddress> addresses;
};
QString firstActiveIpv4(const QList<InterfaceInfo>& interfaces);
QString resolveDisplayLanguage(const QString& storedLanguage, bool preferenceSaved,
                               const QString& localeName);

} // namespace Platform
