#include "ticketRecords.h"

#include "inlinePicture.h"
#include "jsonScan.h"
#include "panelLimits.h"
#include "panelReply.h"

#include <QHash>
#include <QJsonArray>

#include <functional>
#include <initializer_list>

namespace {

using JsonScan::Span;

// An object's members by key; of a repeated key the last, as QJsonObject keeps it.
class Members {
public:
    explicit Members(Span object) {
        JsonScan::members(object, [this](const QByteArray& key, Span value) {
            m_values.insert(key, value);
            return true;
        });
    }

    Span operator[](const char* key) const { return m_values.value(QByteArray(key)); }

    // The small values named, as an object the panel's usual readers take; a text, an object or an array
    // stands there as a value of its kind, so that a shape check sees it.
    QJsonObject scalars(std::initializer_list<const char*> keys) const {
        QJsonObject object;
        for (const char* key : keys) {
            const auto it = m_values.constFind(QByteArray(key));
            if (it == m_values.constEnd())
                continue;
            QJsonValue value = it->isObject() || it->isArray() ? QJsonValue(QJsonArray()) : JsonScan::scalar(*it);
            if (value.isUndefined()) // a text too long for a small value
                value = QString();
            object.insert(QLatin1String(key), value);
        }
        return object;
    }

private:
    QHash<QByteArray, Span> m_values;
};

bool present(Span value) {
    return !value.bytes.isEmpty() && value.bytes != "null";
}

// A text field: under a shape check, a shown one of another kind makes the reply unreadable.
QString textField(Span value, int limit, API::Field field = API::Field::Shown) {
    API::checkKind(present(value), value.isString(), field);
    return JsonScan::text(value, limit);
}

// The elements of a list field, each a record; under a shape check the list must be an array of objects,
// and `required` there.
void records(Span list, bool required, const std::function<bool(Span element)>& visit) {
    if (required)
        API::checkPresent(present(list));
    API::checkKind(present(list), list.isArray());
    JsonScan::elements(list, [&visit](Span element) {
        API::checkKind(true, element.isObject());
        return visit(element);
    });
}

// The reply's "data": under a shape check, an object it must hold.
Span dataOf(const Members& envelope) {
    const Span data = envelope["data"];
    API::checkPresent(present(data));
    API::checkKind(present(data), data.isObject());
    return data;
}

QString message(const Members& envelope) {
    // Long enough for readMessage to make its own cut.
    return API::readMessage(QJsonObject{{QStringLiteral("msg"), JsonScan::text(envelope["msg"], 1000)}});
}

// A message shows its text or picture, and its sender as staff or the user; its ids and time are read and
// not used (an id only matches the message's row across refreshes, which a default does as well).
API::TicketFollow readFollow(Span object) {
    constexpr API::Field unshown = API::Field::Unshown;
    const Members members(object);
    const QJsonObject values = members.scalars({"id", "ticket_id", "type", "created_at"});
    API::TicketFollow follow;
    follow.id = API::readInt(values, QLatin1String("id"), unshown);
    follow.ticket_id = API::readInt(values, QLatin1String("ticket_id"), unshown);
    follow.from = textField(members["from"], PanelLimit::Name);
    follow.type = API::readInt(values, QLatin1String("type"));
    follow.created_at = API::readInt64(values, QLatin1String("created_at"), unshown);
    if (follow.type == 2) {
        // Only an inline picture is kept: a reply cannot make the window fetch an address or read a file.
        API::checkKind(present(members["content"]), members["content"].isString());
        if (auto bytes = InlinePicture::bytes(JsonScan::utf8(members["content"])))
            follow.picture = PictureStore::hold(*bytes);
    } else {
        follow.content = textField(members["content"], PanelLimit::MessageText);
    }
    return follow;
}

// A ticket shows its number, title and state, and is opened and answered by its id; its text is shown in
// the detail alone. Its user and times are read and not used.
API::Ticket readTicket(Span object, bool withReplies) {
    constexpr API::Field unshown = API::Field::Unshown;
    const Members members(object);
    const QJsonObject values = members.scalars({"id", "user_id", "status", "created_at", "updated_at"});
    API::Ticket ticket;
    ticket.id = API::readInt(values, QLatin1String("id"));
    ticket.user_id = API::readInt(values, QLatin1String("user_id"), unshown);
    ticket.title = textField(members["title"], PanelLimit::Name);
    ticket.description = textField(members["description"], PanelLimit::MessageText,
                                   withReplies ? API::Field::Shown : unshown);
    ticket.status = API::readInt(values, QLatin1String("status"));
    ticket.created_at = API::readInt64(values, QLatin1String("created_at"), unshown);
    ticket.updated_at = API::readInt64(values, QLatin1String("updated_at"), unshown);
    if (!withReplies)
        return ticket;
    // A detail names its ticket.
    API::checkPresent(present(members["id"]));
    // The newest replies: the last ones of the array, found as it is walked, in a ring.
    const qsizetype kept = PanelLimit::ConversationMessages;
    std::vector<Span> ring;
    qint64 seen = 0;
    records(members["follow"], false, [&](Span element) {
        if (qsizetype(ring.size()) < kept)
            ring.push_back(element);
        else
            ring[size_t(seen % kept)] = element;
        ++seen;
        return true;
    });
    ticket.followsLeftOut = seen - qint64(ring.size());
    ticket.follow.reserve(ring.size());
    for (size_t i = 0; i < ring.size(); ++i)
        ticket.follow.push_back(readFollow(ring[size_t((ticket.followsLeftOut + qint64(i)) % kept)]));
    return ticket;
}

} // namespace

namespace API {

TicketListResponse readTicketList(const QByteArray& body) {
    const Members envelope(PanelReply::envelopeSpan(body));
    TicketListResponse reply;
    reply.msg = message(envelope);
    // A list the page shows, so nothing of it may read as a default: only an empty array is no ticket.
    if (!isSuccessMsg(reply.msg))
        return reply;
    const ShapeCheck check;
    const Members data(dataOf(envelope));
    // The page shows none of the list's counts.
    const QJsonObject values = data.scalars({"page", "size", "total"});
    reply.page = readInt(values, QLatin1String("page"), Field::Unshown);
    reply.size = readInt(values, QLatin1String("size"), Field::Unshown);
    reply.total = readInt64(values, QLatin1String("total"), Field::Unshown);
    records(data["list"], true, [&reply](Span element) {
        if (reply.list.size() == size_t(PanelLimit::Tickets)) {
            reply.cut = true;
            return false;
        }
        reply.list.push_back(readTicket(element, false));
        return true;
    });
    return reply;
}

TicketResponse readTicketReply(const QByteArray& body) {
    const Members envelope(PanelReply::envelopeSpan(body));
    TicketResponse reply{message(envelope), {}};
    if (!isSuccessMsg(reply.msg))
        return reply;
    // The drawer shows the ticket: one it cannot read is a failed detail, not one that never loads.
    const ShapeCheck check;
    reply.data = readTicket(dataOf(envelope), true);
    return reply;
}

TicketResponse readTicketHead(const QByteArray& body) {
    const Members envelope(PanelReply::envelopeSpan(body));
    return {message(envelope), readTicket(envelope["data"], false)};
}

} // namespace API
