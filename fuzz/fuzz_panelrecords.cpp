// Any bytes as a panel reply: every record reader takes it (or fails the reply), the one-pass reader of the
// ticket replies takes for a document what QJsonDocument takes and keeps no more than the limits, and the
// plan list's selection keeps only plans that were in the list, in a stable display order.
#include "api.h"
#include "jsonScan.h"
#include "networkError.h"
#include "panelLimits.h"
#include "planRules.h"
#include "subscribeRecords.h"
#include "ticketRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace API;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject reply = replyObject(document);
    const QJsonObject payload = readObject(reply, QLatin1String("data"));

    // The account replies.
    fromJson<LoginResponse>(reply);
    fromJson<SendCodeResponse>(reply);
    fromJson<CheckCodeResponse>(reply);
    fromJson<GlobalConfigResponse>(reply);
    const User user = fromJson<User>(payload);
    (void)user;
    // Read as the window reads it: a shown value of the wrong kind fails the reply instead of reading as
    // zero; any other value reads as it reads without the check.
    try {
        const ShapeCheck check;
        const User checked = fromJson<User>(payload);
        if (checked.balance != user.balance || checked.gift_amount != user.gift_amount ||
            checked.refer_code != user.refer_code || checked.telegram != user.telegram ||
            checked.user_devices.size() != user.user_devices.size() || checked.rules != user.rules)
            __builtin_trap();
    } catch (const NetworkError&) {
        const auto misfit = [&payload](const char* key, bool (QJsonValue::*fits)() const) {
            const QJsonValue value = payload.value(QLatin1String(key));
            return isPresent(value) && !(value.*fits)();
        };
        if (!misfit("balance", &QJsonValue::isDouble) && !misfit("gift_amount", &QJsonValue::isDouble) &&
            !misfit("refer_code", &QJsonValue::isString))
            __builtin_trap();
    }

    // The ticket replies; a body that is no answer, or one of the wrong shape, is a failed load.
    if (JsonScan::document(bytes).has_value() == document.isNull())
        __builtin_trap();
    try {
        if (readTicketList(bytes).list.size() > size_t(PanelLimit::Tickets))
            __builtin_trap();
    } catch (const NetworkError&) {
    }
    try {
        const Ticket ticket = readTicketReply(bytes).data;
        if (ticket.follow.size() > size_t(PanelLimit::ConversationMessages) ||
            ticket.title.size() > PanelLimit::Name)
            __builtin_trap();
        for (const TicketFollow& follow : ticket.follow) {
            if (follow.content.size() > PanelLimit::MessageText || (follow.picture && follow.type != 2))
                __builtin_trap();
        }
    } catch (const NetworkError&) {
    }

    // The plan list and the plans shown for it.
    const std::vector<UserSubscribeItem> items =
        arrayFromJson<UserSubscribeItem>(payload.value(QLatin1String("list")).toArray());
    const std::vector<UserSubscribeItem> shown = PlanRules::displayedSubscriptions(items);
    if (shown.size() > items.size())
        __builtin_trap();
    for (const UserSubscribeItem& item : shown) {
        bool found = false;
        for (const UserSubscribeItem& candidate : items)
            found = found || (candidate.id == item.id && candidate.token == item.token);
        if (!found)
            __builtin_trap();
        if (PlanRules::usedTraffic(item) < 0)
            __builtin_trap();
        PlanRules::trafficExhausted(item);
        const PlanRules::SubscriptionTier tier = PlanRules::subscriptionTierForItem(item);
        if (PlanRules::tierFromKey(PlanRules::tierKey(tier)) != tier)
            __builtin_trap();
        PlanRules::subscriptionConfigUrlForToken(item.token);
    }
    // Selecting again from the selection changes nothing.
    const std::vector<UserSubscribeItem> again = PlanRules::displayedSubscriptions(shown);
    if (again.size() != shown.size())
        __builtin_trap();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (again[i].id != shown[i].id || again[i].token != shown[i].token)
            __builtin_trap();
    }
    return 0;
}
