/*
 * Turns the JSON objects of a user's plans into the records that SubscribeHandler keeps and shows.
 * A plan item is read field by field, and its nested plan description and node list go through the
 * other two conversions.
 */
#include "subscribeRecords.h"

namespace API {

namespace {
// Wraps the name without copying it, so the characters must outlive the result; the string
// literals passed here do.
QLatin1String key(const char* name) {
    return QLatin1String(name);
}
} // namespace

template <> SubscribeInfo fromJson<SubscribeInfo>(const QJsonObject& o) {
    SubscribeInfo info;
    info.id = readInt(o, key("id"));
    info.name = readText(o, key("name"), PanelLimit::Name);
    info.description = readText(o, key("description"));
    info.replacement = readInt64(o, key("replacement"));
    info.traffic = readInt64(o, key("traffic"));
    info.device_limit = readInt(o, key("device_limit"));
    info.reset_cycle = readInt(o, key("reset_cycle"));
    info.renewal_reset = readBool(o, key("renewal_reset"));
    return info;
}

template <> SubscribeNodeInfo fromJson<SubscribeNodeInfo>(const QJsonObject& o) {
    SubscribeNodeInfo node;
    node.id = readInt(o, key("id"));
    node.name = readText(o, key("name"), PanelLimit::Name);
    node.uuid = readText(o, key("uuid"));
    node.protocol = readText(o, key("protocol"));
    node.port = readInt(o, key("port"));
    node.address = readText(o, key("address"));
    // A missing or mistyped entry becomes an empty array in toArray, so the node simply has no
    // tags.
    node.tags = strArrayFromJson(o.value(key("tags")).toArray());
    node.country = readText(o, key("country"));
    node.city = readText(o, key("city"));
    node.created_at = readInt64(o, key("created_at"));
    return node;
}

template <> UserSubscribeItem fromJson<UserSubscribeItem>(const QJsonObject& o) {
    UserSubscribeItem item;
    item.id = readInt(o, key("id"));
    item.user_id = readInt(o, key("user_id"));
    item.order_id = readInt(o, key("order_id"));
    item.subscribe_id = readInt(o, key("subscribe_id"));
    item.subscribe = fromJson<SubscribeInfo>(readObject(o, key("subscribe")));
    item.start_time = readInt64(o, key("start_time"));
    // Times are kept as received; getSubscription normalizes the ones it shows.
    item.expire_time = readInt64(o, key("expire_time"));
    item.finished_at = readInt64(o, key("finished_at"));
    item.reset_time = readInt64(o, key("reset_time"));
    // The item's own amount, separate from the one inside its plan description; getSubscription
    // shows this one.
    item.traffic = readInt64(o, key("traffic"));
    item.download = readInt64(o, key("download"));
    item.upload = readInt64(o, key("upload"));
    item.token = readText(o, key("token"));
    item.status = readInt(o, key("status"));
    item.created_at = readInt64(o, key("created_at"));
    item.updated_at = readInt64(o, key("updated_at"));
    item.is_try_out = readBool(o, key("is_try_out"));
    // Bounded by the same limit as the nodes read from a plan's configuration. The picker's
    // entries come from those stored nodes, not from this list.
    item.nodes = arrayFromJson<SubscribeNodeInfo>(o.value(key("nodes")).toArray(), PanelLimit::PlanNodes);
    return item;
}

} // namespace API
