#pragma once

#include "api.h"

#include <QString>

#include <vector>

// The panel's support-ticket records.
namespace API {

struct TicketFollow {
    int id = 0;
    int ticket_id = 0;
    QString from;
    int type = 0; // 1 text, 2 image (content is then a data URL)
    QString content;
    qint64 created_at = 0;
};

struct Ticket {
    int id = 0;
    int user_id = 0;
    QString title;
    QString description;
    int status = 0; // 4 = closed
    std::vector<TicketFollow> follow;
    qint64 created_at = 0;
    qint64 updated_at = 0;
};

struct TicketListResponse {
    QString msg;
    int page = 0;
    int size = 0;
    qint64 total = 0;
    std::vector<Ticket> list;
};

// The envelope of a detail or create reply, and of a reply post.
struct TicketResponse {
    QString msg;
    Ticket data;
};

template <> TicketFollow fromJson<TicketFollow>(const QJsonObject& object);
template <> Ticket fromJson<Ticket>(const QJsonObject& object);
template <> TicketListResponse fromJson<TicketListResponse>(const QJsonObject& object);
template <> TicketResponse fromJson<TicketResponse>(const QJsonObject& object);

} // namespace API
