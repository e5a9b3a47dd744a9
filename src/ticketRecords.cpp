#include "ticketRecords.h"

namespace API {

template <> TicketFollow fromJson<TicketFollow>(const QJsonObject& o) {
    TicketFollow follow;
    follow.id = readInt(o, QLatin1String("id"));
    follow.ticket_id = readInt(o, QLatin1String("ticket_id"));
    follow.from = readText(o, QLatin1String("from"));
    follow.type = readInt(o, QLatin1String("type"));
    follow.content = readText(o, QLatin1String("content"));
    follow.created_at = readInt64(o, QLatin1String("created_at"));
    return follow;
}

template <> Ticket fromJson<Ticket>(const QJsonObject& o) {
    Ticket ticket;
    ticket.id = readInt(o, QLatin1String("id"));
    ticket.user_id = readInt(o, QLatin1String("user_id"));
    ticket.title = readText(o, QLatin1String("title"));
    ticket.description = readText(o, QLatin1String("description"));
    ticket.status = readInt(o, QLatin1String("status"));
    ticket.follow = arrayFromJson<TicketFollow>(o.value(QLatin1String("follow")).toArray());
    ticket.created_at = readInt64(o, QLatin1String("created_at"));
    ticket.updated_at = readInt64(o, QLatin1String("updated_at"));
    return ticket;
}

template <> TicketListResponse fromJson<TicketListResponse>(const QJsonObject& o) {
    TicketListResponse reply;
    reply.msg = readMessage(o);
    const QJsonObject data = readObject(o, QLatin1String("data"));
    reply.page = readInt(data, QLatin1String("page"));
    reply.size = readInt(data, QLatin1String("size"));
    reply.total = readInt64(data, QLatin1String("total"));
    reply.list = arrayFromJson<Ticket>(data.value(QLatin1String("list")).toArray());
    return reply;
}

template <> TicketResponse fromJson<TicketResponse>(const QJsonObject& o) {
    return {readMessage(o), fromJson<Ticket>(readObject(o, QLatin1String("data")))};
}

} // namespace API
