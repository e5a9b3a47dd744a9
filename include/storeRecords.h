/*
 * Plain value records for what the store replies hold, with the declarations of their JSON
 * readers. A reply is an envelope of `msg` and `data`; the envelope and most of the records inside
 * it have a fromJson specialization of their own. Numbers and flags start at zero or false, so a
 * record built without JSON is still fully defined. The records copy by value and check nothing
 * themselves. Definition order matters: OrderDetail holds a PaymentMethod and a Subscribe by
 * value, so both must be complete before it.
 */
#pragma once

#include "api.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The panel's store records: site configuration, plan catalogue, payment methods, price previews,
// orders, checkout and order detail. Amounts are kept in cents, exactly as the panel sends them.
namespace API {

struct SiteConfig {
    struct Currency {
        QString currency_unit;
        QString currency_symbol;
    };
    QString host;
    QString site_name;
    QString site_desc;
    QString site_logo;
    QString keywords;
    QString custom_html;
    QString custom_data;
    Currency currency;
};

struct SiteConfigResponse {
    QString msg;
    SiteConfig data;
};

struct SubscribeDiscount {
    int quantity = 0;
    double discount = 0;
};

struct Subscribe {
    int id = 0;
    QString name;
    QString language;
    QString description;
    double unit_price = 0; // cents per period unit
    QString unit_time;
    std::vector<SubscribeDiscount> discount;
    // An int here, while SubscribeInfo keeps its reset price as qint64: copying that one into this
    // field narrows it.
    int replacement = 0; // cents: the price of a traffic reset
    int inventory = 0;
    // 64 bits wide because an int ends at 2,147,483,647, just under 2 GiB, and a 100 GiB plan is
    // already 107,374,182,400 bytes.
    qint64 traffic = 0; // bytes
    int speed_limit = 0;
    int device_limit = 0;
    int quota = 0;
    std::vector<int> nodes;
    QStringList node_tags;
    bool show = false;
    bool sell = false;
    int sort = 0;
    double deduction_ratio = 0;
    bool allow_deduction = false;
    int reset_cycle = 0;
    bool renewal_reset = false;
    bool show_original_price = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;
};

struct PortalSubscribeListResponse {
    struct Data {
        // At up to five rows a plan and about half a millisecond a row, 50 plans cost the store
        // some 125 ms.
        std::vector<Subscribe> list; // the first PanelLimit::StorePlans
        // Tells a full list from a shortened one, which the size alone cannot: 50 plans sent leave
        // it false, 51 make it true with the same 50 kept.
        bool cut = false;            // the panel listed more
    };
    QString msg;
    Data data;
};

// The shown names are separate strings, so changing `name` later does not update them.
struct PaymentMethod {
    int id = 0;
    QString name; // as the panel sent it: plain text or a JSON object of names by language
    // The name shown in a Chinese or another interface, read from `name` once.
    QString shown_name_zh;
    QString shown_name_en;
    QString platform;
    QString description;
    QString icon;
    int fee_mode = 0;
    double fee_percent = 0;
    double fee_amount = 0;
};

struct PaymentMethodListResponse {
    struct Data {
        std::vector<PaymentMethod> list; // the first PanelLimit::PaymentMethods
        bool cut = false;                // the panel listed more
    };
    QString msg;
    Data data;
};

struct PreOrderData {
    double price = 0;
    double amount = 0;
    double discount = 0;
    QString coupon;
    double coupon_discount = 0;
    double fee_amount = 0;
};

struct PreOrderResponse {
    QString msg;
    PreOrderData data;
};

struct PurchaseResponse {
    struct Data {
        QString order_no;
    };
    QString msg;
    Data data;
};

// Each optional keeps a value that was never set apart from an empty string; test it before
// dereferencing, as reading an empty optional is undefined.
struct CheckoutData {
    QString type;
    std::optional<QString> checkout_url;
    std::optional<QString> payurl;
    std::optional<QString> pay_url;
    std::optional<QString> qrcode;
    std::optional<QString> urlscheme;
};

struct CheckoutResponse {
    QString msg;
    CheckoutData data;
};

struct OrderDetail {
    int id = 0;
    int user_id = 0;
    QString order_no;
    int type = 0;
    int quantity = 0;
    double price = 0;
    double amount = 0;
    double gift_amount = 0;
    double discount = 0;
    QString coupon;
    double coupon_discount = 0;
    // Unset is distinct from a commission of 0.
    std::optional<double> commission;
    PaymentMethod payment;
    QString method;
    double fee_amount = 0;
    QString trade_no;
    int status = 0;
    int subscribe_id = 0;
    Subscribe subscribe;
    qint64 created_at = 0;
    qint64 updated_at = 0;
};

struct OrderDetailResponse {
    QString msg;
    OrderDetail data;
};

// Explicit specializations must be declared before their first use, or the compiler may
// instantiate the general template instead; a new record's reader belongs in this list too.
template <> SiteConfig fromJson<SiteConfig>(const QJsonObject& object);
template <> SiteConfigResponse fromJson<SiteConfigResponse>(const QJsonObject& object);
template <> SubscribeDiscount fromJson<SubscribeDiscount>(const QJsonObject& object);
template <> Subscribe fromJson<Subscribe>(const QJsonObject& object);
template <> PortalSubscribeListResponse fromJson<PortalSubscribeListResponse>(const QJsonObject& object);
template <> PaymentMethod fromJson<PaymentMethod>(const QJsonObject& object);
template <> PaymentMethodListResponse fromJson<PaymentMethodListResponse>(const QJsonObject& object);
template <> PreOrderData fromJson<PreOrderData>(const QJsonObject& object);
template <> PreOrderResponse fromJson<PreOrderResponse>(const QJsonObject& object);
template <> PurchaseResponse fromJson<PurchaseResponse>(const QJsonObject& object);
template <> CheckoutData fromJson<CheckoutData>(const QJsonObject& object);
template <> CheckoutResponse fromJson<CheckoutResponse>(const QJsonObject& object);
template <> OrderDetail fromJson<OrderDetail>(const QJsonObject& object);
template <> OrderDetailResponse fromJson<OrderDetailResponse>(const QJsonObject& object);

} // namespace API
