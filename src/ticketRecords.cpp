#include "ticketRecords.h"

#include "inlinePicture.h"
#include "jsonScan.h"
#include "panelLimits.h"

#include <QHash>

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

    // The small values named, as an object the panel's usual readers take.
    QJsonObject scalars(std::initializer_list<const char*> keys) const {
        QJsonObject object;
        for (const char* key : keys) {
            const auto it = m_values.constFind(QByteArray(key));
            if (it != m_values.constEnd())
                object.insert(QLatin1String(key), JsonScan::scalar(*it));
        }
        return object;
    }

private:
    QHash<QByteArray, Span> m_values;
};

QString message(const Members& envelope) {
    // Long enough for readMessage to make its own cut.
    return API::readMessage(QJsonObject{{QStringLiteral("msg"), JsonScan::text(envelope["msg"], 1000)}});
}

API::TicketFollow readFollow(Span object) {
    const Members members(object);
    const QJsonObject values = members.scalars({"id", "ticket_id", "type", "created_at"});
    API::TicketFollow follow;
    follow.id = API::readInt(values, QLatin1String("id"));
    follow.ticket_id = API::readInt(values, QLatin1String("ticket_id"));
    follow.from = JsonScan::text(members["from"], PanelLimit::Name);
    follow.type = API::readInt(values, QLatin1String("type"));
    follow.created_at = API::readInt64(values, QLatin1String("created_at"));
    if (follow.type == 2) {
        // Only an inline picture is kept: a reply cannot make the window fetch an address or read a file.
        if (auto bytes = InlinePicture::bytes(JsonScan::utf8(members["content"])))
            follow.picture = PictureStore::hold(*bytes);
    } else {
        follow.content = JsonScan::text(members["content"], PanelLimit::MessageText);
    }
    return follow;
}

API::Ticket readTicket(Span object, bool withReplies) {
    const Members members(object);
    const QJsonObject values = members.scalars({"id", "user_id", "status", "created_at", "updated_at"});
    API::Ticket ticket;
    ticket.id = API::readInt(values, QLatin1String("id"));
    ticket.user_id = API::readInt(values, QLatin1String("user_id"));
    ticket.title = JsonScan::text(members["title"], PanelLimit::Name);
    ticket.description = JsonScan::text(members["description"], PanelLimit::MessageText);
    ticket.status = API::readInt(values, QLatin1String("status"));
    ticket.created_at = API::readInt64(values, QLatin1String("created_at"));
    ticket.updated_at = API::readInt64(values, QLatin1String("updated_at"));
    if (!withReplies)
        return ticket;
    // The newest replies: the last ones of the array, found as it is walked, in a ring.
    const qsizetype kept = PanelLimit::ConversationMessages;
    std::vector<Span> ring;
    qint64 seen = 0;
    JsonScan::elements(members["follow"], [&](Span element) {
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
    const Members envelope(JsonScan::document(body).value_or(Span{}));
    TicketListResponse reply;
    reply.msg = message(envelope);
    const Members data(envelope["data"]);
    const QJsonObject values = data.scalars({"page", "size", "total"});
    reply.page = readInt(values, QLatin1String("page"));
    reply.size = readInt(values, QLatin1String("size"));
    reply.total = readInt64(values, QLatin1String("total"));
    JsonScan::elements(data["list"], [&reply](Span element) {
        if (reply.list.size() == size_t(PanelLimit::Tickets)) {
            reply.cut = true;
            return false;
        }
        reply.list.push_back(readTicket(element, false));
        return true;
    });
    return reply;
}

namespace {
TicketResponse readTicketResponse(const QByteArray& body, bool withReplies) {
    const Members envelope(JsonScan::document(body).value_or(Span{}));
    return {message(envelope), readTicket(envelope["data"], withReplies)};
}
} // namespace

TicketResponse readTicketReply(const QByteArray& body) {
    return readTicketResponse(body, true);
}

TicketResponse readTicketHead(const QByteArray& body) {
    return readTicketResponse(body, false);
}

} // namespace API
