#pragma once

#include "api.h"

#include <QString>
#include <QStringList>

#include <vector>

// The panel's records of the plans a user holds (the user-subscription reply).
namespace API {

struct SubscribeInfo {
    int id = 0;
    QString name;
    QString description;
    qint64 replacement = 0; // price of a traffic reset, in cents
    qint64 traffic = 0;
    int device_limit = 0;
    int reset_cycle = 0;
    bool renewal_reset = false;
};

struct SubscribeNodeInfo {
    int id = 0;
    QString name;
    QString uuid;
    QString protocol;
    int port = 0;
    QString address;
    QStringList tags;
    QString country;
    QString city;
    qint64 created_at = 0;
};

struct UserSubscribeItem {
    int id = 0;
    int user_id = 0;
    int order_id = 0;
    int subscribe_id = 0;
    SubscribeInfo subscribe;
    qint64 start_time = 0;
    qint64 expire_time = 0;
    qint64 finished_at = 0;
    qint64 reset_time = 0;
    qint64 traffic = 0;
    qint64 download = 0;
    qint64 upload = 0;
    QString token;
    int status = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    bool is_try_out = false;
    std::vector<SubscribeNodeInfo> nodes;
};

// Readers: a missing or mistyped value gives the field's default; "subscribe" and "nodes" are read with
// the nested readers. Names are cut to PanelLimit::Name, a plan's nodes to PanelLimit::PlanNodes.
template <> SubscribeInfo fromJson<SubscribeInfo>(const QJsonObject& object);
template <> SubscribeNodeInfo fromJson<SubscribeNodeInfo>(const QJsonObject& object);
template <> UserSubscribeItem fromJson<UserSubscribeItem>(const QJsonObject& object);

} // namespace API
