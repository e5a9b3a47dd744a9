#pragma once

#include "api.h"
#include "pictureStore.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// The panel's support-ticket records, as the window keeps them: texts cut and lists bounded by the panel
// limits (panelLimits.h), and a picture sent inline held once as bytes (pictureStore.h).
namespace API {

struct TicketFollow {
    int id = 0;
    int ticket_id = 0;
    QString from;
    int type = 0; // 1 text, 2 image
    QString content; // a text's; a picture's is in `picture`
    std::shared_ptr<const PictureStore::Held> picture; // an image reply's inline picture
    qint64 created_at = 0;
};

struct Ticket {
    int id = 0;
    int user_id = 0;
    QString title;
    QString description;
    int status = 0; // 4 = closed
    std::vector<TicketFollow> follow; // the newest replies, oldest first
    qint64 followsLeftOut = 0;        // older replies not kept
    qint64 created_at = 0;
    qint64 updated_at = 0;
};

struct TicketListResponse {
    QString msg;
    int page = 0;
    int size = 0;
    qint64 total = 0;
    std::vector<Ticket> list; // the first tickets, without their replies
    bool cut = false;         // the panel sent more than are kept
};

// The envelope of a detail or create reply, and of a reply post or a close.
struct TicketResponse {
    QString msg;
    Ticket data;
};

// A reply body read into what is kept, in one pass over its text: meant for the panel reader, as a reply
// within its cap may hold millions of records. A body that is no envelope of the panel, or a successful
// list or detail whose content has the wrong shape, throws NetworkError (panelReply.h): a failed load.
TicketListResponse readTicketList(const QByteArray& body);
TicketResponse readTicketReply(const QByteArray& body);
// The same without the conversation: for the answer to a change, of which only its message and the ticket's
// id are used.
TicketResponse readTicketHead(const QByteArray& body);

} // namespace API
