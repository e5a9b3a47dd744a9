/*
 * Turns the panel's JSON replies for the store, checkout and orders into typed records, one
 * fromJson specialization per record. A response reader takes the message from the outer object
 * and hands the object under "data" to the reader of the payload, while the plan and
 * payment-method lists go through listOf, which caps them. An order reuses the plan and
 * payment-method readers for its nested objects, so a change to either also changes what an order
 * holds. The readers share no state: each result depends on the object passed in.
 */
#include "storeRecords.h"

namespace API {

namespace {

// QLatin1String keeps the pointer and copies nothing, so the name must outlive the returned view;
// string literals do.
QLatin1String key(const char* name) {
    return QLatin1String(name);
}

// Keeps a missing number apart from zero: a value of 0 gives an optional holding 0.0, a field that
// hasValue turns down gives nullopt.
std::optional<double> readOptionalDouble(const QJsonObject& o, QLatin1String name) {
    return hasValue(o, name) ? std::optional<double>(readDouble(o, name)) : std::nullopt;
}

QJsonObject dataOf(const QJsonObject& o) {
    return readObject(o, key("data"));
}

// The first records of the reply's list up to `limit`, and whether the panel listed more.
template <class Data> Data listOf(const QJsonObject& o, int limit) {
    // Takes the whole reply, not its "data" object, because it steps down through "data" and
    // "list" itself.
    const QJsonArray list = requiredArray(requiredObject(o, key("data")), key("list"));
    Data data;
    // The element type comes from Data::list, so one template serves plans and payment methods;
    // Data needs a `list` container and a `cut` flag.
    data.list = arrayFromJson<typename decltype(Data::list)::value_type>(list, limit);
    // Compares the size the panel sent, not the shortened list. With a limit of 50, 50 entries
    // leave the flag false and 51 set it.
    data.cut = list.size() > limit;
    return data;
}

// A payment method's name is plain text or a JSON object of names by language: the entry of
// `preferred`, else of en-US, else the first one.
QString shownMethodName(const QJsonObject& names, const QString& name, QLatin1String preferred) {
    QString shown = name;
    // The key's presence decides, not its content. QJsonObject keeps its keys sorted, so the
    // "first" entry is the lowest key, not the first one sent: names under "ru-RU" and "de-DE"
    // alone give the German one. With no names at all, `shown` stays the plain text.
    if (names.contains(preferred))
        shown = names.value(preferred).toString();
    else if (names.contains(key("en-US")))
        shown = names.value(key("en-US")).toString();
    else if (!names.isEmpty())
        shown = names.begin().value().toString();
    // Cut after the choice, so the limit applies to the one name shown and not to the text holding
    // every language.
    return PanelLimit::cutText(shown, PanelLimit::Name);
}

} // namespace

template <> SiteConfig fromJson<SiteConfig>(const QJsonObject& o) {
    SiteConfig c;
    c.host = readText(o, key("host"));
    c.site_name = readText(o, key("site_name"));
    c.site_desc = readText(o, key("site_desc"));
    c.site_logo = readText(o, key("site_logo"));
    c.keywords = readText(o, key("keywords"));
    c.custom_html = readText(o, key("custom_html"));
    c.custom_data = readText(o, key("custom_data"));
    const QJsonObject currency = readObject(o, key("currency"));
    c.currency.currency_unit = readText(currency, key("currency_unit"));
    c.currency.currency_symbol = readText(currency, key("currency_symbol"));
    return c;
}

template <> SiteConfigResponse fromJson<SiteConfigResponse>(const QJsonObject& o) {
    // The order inside the braces must match the order of the response's members: message first,
    // then payload.
    return {readMessage(o), fromJson<SiteConfig>(dataOf(o))};
}

// A discount entry offers its quantity as an option of the plan; its own rate is not used.
template <> SubscribeDiscount fromJson<SubscribeDiscount>(const QJsonObject& o) {
    return {readInt(o, key("quantity")), readDouble(o, key("discount"), Field::Unshown)};
}

// The store shows a plan's options (its unit and discount quantities), price, traffic, reset cycle, device
// limit and traffic-reset price, and sends its id with an order; the rest is read and not used.
template <> Subscribe fromJson<Subscribe>(const QJsonObject& o) {
    constexpr Field unshown = Field::Unshown;
    Subscribe s;
    s.id = readInt(o, key("id"));
    s.name = readText(o, key("name"), PanelLimit::Name, unshown);
    s.language = readText(o, key("language"), unshown);
    s.description = readText(o, key("description"), unshown);
    s.unit_price = readDouble(o, key("unit_price"));
    // Shown where the unit is none the window knows.
    s.unit_time = readText(o, key("unit_time"), PanelLimit::Name);
    // Entries past the limit are dropped, and unlike listOf the plan keeps no flag saying so.
    s.discount = arrayFromJson<SubscribeDiscount>(readArray(o, key("discount")), PanelLimit::PlanDiscounts);
    s.replacement = readInt(o, key("replacement"));
    s.inventory = readInt(o, key("inventory"), unshown);
    // Read as 64-bit, since a count above 2,147,483,647 does not fit a 32-bit int.
    s.traffic = readInt64(o, key("traffic"));
    s.speed_limit = readInt(o, key("speed_limit"), unshown);
    s.device_limit = readInt(o, key("device_limit"));
    s.quota = readInt(o, key("quota"), unshown);
    const QJsonArray nodes = readArray(o, key("nodes"), unshown);
    s.nodes.reserve(static_cast<size_t>(nodes.size()));
    // An element that is not an integer becomes 0 instead of being skipped, so count and positions
    // match the reply: [3, "x", 7] gives 3, 0, 7.
    for (const QJsonValue& node : nodes)
        s.nodes.push_back(node.toInt(0));
    s.node_tags = strArrayFromJson(readArray(o, key("node_tags"), unshown), unshown);
    s.show = readBool(o, key("show"), unshown);
    s.sell = readBool(o, key("sell"), unshown);
    s.sort = readInt(o, key("sort"), unshown);
    s.deduction_ratio = readDouble(o, key("deduction_ratio"), unshown);
    s.allow_deduction = readBool(o, key("allow_deduction"), unshown);
    s.reset_cycle = readInt(o, key("reset_cycle"));
    s.renewal_reset = readBool(o, key("renewal_reset"), unshown);
    s.show_original_price = readBool(o, key("show_original_price"), unshown);
    s.created_at = readInt64(o, key("created_at"), unshown);
    s.updated_at = readInt64(o, key("updated_at"), unshown);
    return s;
}

template <> PortalSubscribeListResponse fromJson<PortalSubscribeListResponse>(const QJsonObject& o) {
    return {readMessage(o), listOf<PortalSubscribeListResponse::Data>(o, PanelLimit::StorePlans)};
}

// The checkout shows a method's name and icon, tells the balance and the known wallets by its platform and
// sends its id; its description and fees are read and not used.
template <> PaymentMethod fromJson<PaymentMethod>(const QJsonObject& o) {
    constexpr Field unshown = Field::Unshown;
    PaymentMethod m;
    m.id = readInt(o, key("id"));
    // Read without the name limit: the text may be a JSON object, and one cut short would no
    // longer parse, losing every language.
    m.name = readText(o, key("name"));
    // Plain text such as "Card" does not parse; the document is then null and its object empty,
    // which makes shownMethodName fall back to m.name.
    const QJsonObject names = QJsonDocument::fromJson(m.name.toUtf8()).object();
    m.shown_name_zh = shownMethodName(names, m.name, key("zh-CN"));
    // Here the preferred language is also the fallback, so without en-US the first entry is taken
    // at once.
    m.shown_name_en = shownMethodName(names, m.name, key("en-US"));
    // Must follow both shown names, which need the full text. After this, m.name may be a
    // truncated JSON object and should not be parsed again.
    m.name = PanelLimit::cutText(m.name, PanelLimit::Name);
    m.platform = readText(o, key("platform"));
    m.description = readText(o, key("description"), unshown);
    m.icon = readText(o, key("icon"));
    m.fee_mode = readInt(o, key("fee_mode"), unshown);
    m.fee_percent = readDouble(o, key("fee_percent"), unshown);
    m.fee_amount = readDouble(o, key("fee_amount"), unshown);
    return m;
}

template <> PaymentMethodListResponse fromJson<PaymentMethodListResponse>(const QJsonObject& o) {
    return {readMessage(o), listOf<PaymentMethodListResponse::Data>(o, PanelLimit::PaymentMethods)};
}

template <> PreOrderData fromJson<PreOrderData>(const QJsonObject& o) {
    PreOrderData d;
    d.price = readDouble(o, key("price"));
    d.amount = readDouble(o, key("amount"));
    d.discount = readDouble(o, key("discount"));
    d.coupon = readText(o, key("coupon"));
    d.coupon_discount = readDouble(o, key("coupon_discount"));
    d.fee_amount = readDouble(o, key("fee_amount"));
    return d;
}

template <> PreOrderResponse fromJson<PreOrderResponse>(const QJsonObject& o) {
    return {readMessage(o), fromJson<PreOrderData>(dataOf(o))};
}

template <> PurchaseResponse fromJson<PurchaseResponse>(const QJsonObject& o) {
    PurchaseResponse r;
    r.msg = readMessage(o);
    // The order number is the one payload field taken, so it is read directly without a reader of
    // its own.
    r.data.order_no = readText(dataOf(o), key("order_no"));
    return r;
}

template <> CheckoutData fromJson<CheckoutData>(const QJsonObject& o) {
    CheckoutData d;
    d.type = readText(o, key("type"));
    d.checkout_url = readOptionalText(o, key("checkout_url"));
    // "payurl" and "pay_url" are separate keys kept in separate fields; no preference between them
    // is made here.
    d.payurl = readOptionalText(o, key("payurl"));
    d.pay_url = readOptionalText(o, key("pay_url"));
    d.qrcode = readOptionalText(o, key("qrcode"));
    d.urlscheme = readOptionalText(o, key("urlscheme"));
    return d;
}

template <> CheckoutResponse fromJson<CheckoutResponse>(const QJsonObject& o) {
    return {readMessage(o), fromJson<CheckoutData>(dataOf(o))};
}

template <> OrderDetail fromJson<OrderDetail>(const QJsonObject& o) {
    OrderDetail d;
    d.id = readInt(o, key("id"));
    d.user_id = readInt(o, key("user_id"));
    d.order_no = readText(o, key("order_no"));
    d.type = readInt(o, key("type"));
    d.quantity = readInt(o, key("quantity"));
    d.price = readDouble(o, key("price"));
    d.amount = readDouble(o, key("amount"));
    d.gift_amount = readDouble(o, key("gift_amount"));
    d.discount = readDouble(o, key("discount"));
    d.coupon = readText(o, key("coupon"));
    d.coupon_discount = readDouble(o, key("coupon_discount"));
    // Optional, unlike the other amounts, so an order without a commission differs from one whose
    // commission is 0.
    d.commission = readOptionalDouble(o, key("commission"));
    // Goes through the checkout's own reader, so the order's method also gets its shown names per
    // language and its shortened name.
    d.payment = fromJson<PaymentMethod>(readObject(o, key("payment")));
    d.method = readText(o, key("method"));
    d.fee_amount = readDouble(o, key("fee_amount"));
    d.trade_no = readText(o, key("trade_no"));
    d.status = readInt(o, key("status"));
    d.subscribe_id = readInt(o, key("subscribe_id"));
    // The nested plan follows the same rules as one in the store list, including the cap on
    // discounts.
    d.subscribe = fromJson<Subscribe>(readObject(o, key("subscribe")));
    d.created_at = readInt64(o, key("created_at"));
    d.updated_at = readInt64(o, key("updated_at"));
    return d;
}

template <> OrderDetailResponse fromJson<OrderDetailResponse>(const QJsonObject& o) {
    return {readMessage(o), fromJson<OrderDetail>(dataOf(o))};
}

} // namespace API
