/*
 * Keeps support tickets in one hash keyed by ticket id and answers five ticket endpoints on the
 * fake panel from it. A request is first tied to an account through the accountOf callback, then
 * checked, then applied to the stored ticket and turned into JSON by record(). Opening a ticket or
 * replying to one also starts a timer that later adds a staff answer, so a ticket swings between
 * status 1 and 2 until it is closed. Seeded and live messages share addMessage(), which hands out
 * the message ids and keeps the update time that list() sorts by.
 */
#include "demotickets.h"

#include "api.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int ClosedStatus = 4;

// Ticket and message times are in seconds, unlike the millisecond fields of DemoPanel;
// addMessage() compares them with each other, so they must share this unit.
qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// Reduces an endpoint to its path, because the handlers are registered by method and path; a query
// or host in the constant would otherwise become part of the key.
QString endpointPath(const QString& endpoint) {
    return QUrl(endpoint, QUrl::TolerantMode).path();
}

const QString InvalidAccess = QStringLiteral("invalid access");

} // namespace

// Draws shapes and no text on purpose of the process type: main() runs a QCoreApplication, while
// fonts need a QGuiApplication. The result starts with "data:image/", the prefix that follow()
// demands of image replies.
QString demoTicketPicture() {
    QImage image(240, 150, QImage::Format_RGB32);
    image.fill(QColor("#eef2f8"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#1565c0"));
    painter.drawRoundedRect(QRectF(16, 16, 208, 26), 6, 6);
    painter.setBrush(QColor("#d0d7e2"));
    // Three bars, each shorter and lower than the one before: widths 160, 130 and 100 at y 58, 84
    // and 110.
    for (int row = 0; row < 3; ++row)
        painter.drawRoundedRect(QRectF(16, 58 + row * 26, 160 - row * 30, 14), 4, 4);
    painter.setBrush(QColor("#d23030"));
    painter.drawEllipse(QPointF(200, 110), 18, 18);
    // Painting has to be finished before the image is saved, since the painter is still attached
    // to it until then.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// The handlers capture this, so the desk must live as long as the panel can dispatch requests to
// it. In the initialiser the parameter hides the member of the same name, and the parameter is
// what gets moved.
DemoTickets::DemoTickets(FakePanel& panel, AccountOf accountOf, QObject* parent)
    : QObject(parent)
    , accountOf(std::move(accountOf)) {
    namespace Api = ApiEndpoints::Ticket;
    panel.setHandler("GET", endpointPath(Api::List), [this](const FakePanelRequest& r) { return list(r); });
    panel.setHandler("GET", endpointPath(Api::Detail), [this](const FakePanelRequest& r) { return detail(r); });
    panel.setHandler("POST", endpointPath(Api::Create), [this](const FakePanelRequest& r) { return create(r); });
    panel.setHandler("PUT", endpointPath(Api::Update), [this](const FakePanelRequest& r) { return update(r); });
    panel.setHandler("POST", endpointPath(Api::Follow), [this](const FakePanelRequest& r) { return follow(r); });
}

// Ages become absolute times against one reading of the clock. A ticket of 3 days ago with a
// message of 2880 minutes ago is created at now - 259200 and last updated at now - 172800. The
// ticket goes into the hash after its messages are added, because the hash stores a copy.
void DemoTickets::seed(int accountId, const QList<DemoTicket>& seeded) {
    const qint64 now = nowSeconds();
    for (const DemoTicket& entry : seeded) {
        Ticket ticket;
        ticket.id = nextTicketId++;
        ticket.accountId = accountId;
        ticket.title = entry.title;
        ticket.description = entry.description;
        ticket.status = entry.status;
        ticket.createdAt = now - qint64(entry.daysAgo) * 24 * 3600;
        ticket.updatedAt = ticket.createdAt;
        for (const DemoTicketMessage& message : entry.messages)
            addMessage(ticket, message.from, message.type, message.content, now - qint64(message.minutesAgo) * 60);
        tickets.insert(ticket.id, ticket);
    }
}

void DemoTickets::addMessage(Ticket& ticket, const QString& from, int type, const QString& content, qint64 at) {
    ticket.messages.append({nextMessageId++, from, type, content, at});
    // Takes the later time, so a back-dated seed message cannot move the update time behind the
    // ticket's creation.
    ticket.updatedAt = std::max(ticket.updatedAt, at);
}

// Builds the ticket's wire form. Lists leave out the messages, which can hold whole images as data
// URLs; "follow" is present, if perhaps empty, when they are asked for.
QJsonObject DemoTickets::record(const Ticket& ticket, bool withMessages) const {
    QJsonObject object{{QStringLiteral("id"), ticket.id},
                       {QStringLiteral("user_id"), ticket.accountId},
                       {QStringLiteral("title"), ticket.title},
                       {QStringLiteral("description"), ticket.description},
                       {QStringLiteral("status"), ticket.status},
                       {QStringLiteral("created_at"), ticket.createdAt},
                       {QStringLiteral("updated_at"), ticket.updatedAt}};
    if (withMessages) {
        QJsonArray follow;
        for (const Message& message : ticket.messages) {
            follow.append(QJsonObject{{QStringLiteral("id"), message.id},
                                      {QStringLiteral("ticket_id"), ticket.id},
                                      {QStringLiteral("from"), message.from},
                                      {QStringLiteral("type"), message.type},
                                      {QStringLiteral("content"), message.content},
                                      {QStringLiteral("created_at"), message.createdAt}});
        }
        object.insert(QStringLiteral("follow"), follow);
    }
    return object;
}

// Looks up a ticket for the caller and also reports the account id, so that callers can tell a
// missing session (0, answered with 401) from a missing ticket. Another account's ticket gives
// null as well and looks just like an unknown id. The pointer is into the hash: do not keep it
// across an insertion.
DemoTickets::Ticket* DemoTickets::owned(const FakePanelRequest& request, int ticketId, int* accountId) {
    *accountId = accountOf(request);
    auto it = tickets.find(ticketId);
    return *accountId != 0 && it != tickets.end() && it->accountId == *accountId ? &*it : nullptr;
}

// Without a status the panel lists what is still open; closed tickets come only when asked for.
FakePanelReply DemoTickets::list(const FakePanelRequest& request) {
    const int accountId = accountOf(request);
    if (accountId == 0)
        return FakePanelReply::error(401, InvalidAccess);
    // Missing or malformed numbers read as 0 and are lifted to 1, so a request without a size gets
    // one ticket per page. The upper limit is 100.
    const int page = std::max(1, request.queryItem(QStringLiteral("page")).toInt());
    const int size = std::clamp(request.queryItem(QStringLiteral("size")).toInt(), 1, 100);
    bool hasStatus = false;
    const int status = request.queryItem(QStringLiteral("status")).toInt(&hasStatus);
    QList<const Ticket*> matching;
    for (const Ticket& ticket : tickets) {
        if (ticket.accountId == accountId && (hasStatus ? ticket.status == status : ticket.status != ClosedStatus))
            matching.append(&ticket);
    }
    // The hash has no useful order, so equal update times are settled by the higher id; without
    // that, tickets could repeat or vanish between pages.
    std::sort(matching.begin(), matching.end(), [](const Ticket* a, const Ticket* b) {
        return a->updatedAt != b->updatedAt ? a->updatedAt > b->updatedAt : a->id > b->id;
    });
    QJsonArray list;
    // Page 3 with size 10 starts at index 20. A page past the end gives an empty list, while
    // "total" still counts the matches of all pages.
    for (qsizetype i = qsizetype(page - 1) * size; i < matching.size() && list.size() < size; ++i)
        list.append(record(*matching[i], false));
    return FakePanelReply::success(QJsonObject{{QStringLiteral("page"), page},
                                               {QStringLiteral("size"), size},
                                               {QStringLiteral("total"), matching.size()},
                                               {QStringLiteral("list"), list}});
}

FakePanelReply DemoTickets::detail(const FakePanelRequest& request) {
    int accountId = 0;
    const Ticket* ticket = owned(request, request.queryItem(QStringLiteral("id")).toInt(), &accountId);
    if (accountId == 0)
        return FakePanelReply::error(401, InvalidAccess);
    return ticket ? FakePanelReply::success(record(*ticket, true)) : FakePanelReply::envelope(QStringLiteral("Ticket not found"));
}

FakePanelReply DemoTickets::create(const FakePanelRequest& request) {
    const int accountId = accountOf(request);
    if (accountId == 0)
        return FakePanelReply::error(401, InvalidAccess);
    const QJsonObject body = request.json();
    const QString title = body.value(QLatin1String("title")).toString().trimmed();
    const QString description = body.value(QLatin1String("description")).toString().trimmed();
    if (title.isEmpty() || description.isEmpty())
        return FakePanelReply::envelope(QStringLiteral("Title and description are required"));
    Ticket ticket;
    ticket.id = nextTicketId++;
    ticket.accountId = accountId;
    ticket.title = title;
    ticket.description = description;
    ticket.createdAt = ticket.updatedAt = nowSeconds();
    // The hash gets a copy; the local ticket stays equal to it for the reply below, as the staff
    // answer arrives from the event loop later.
    tickets.insert(ticket.id, ticket);
    answerLater(ticket.id, QStringLiteral("Thanks for contacting us. We have your request and are looking into it; "
                                          "you will find our answer right here."));
    return FakePanelReply::success(record(ticket, true));
}

FakePanelReply DemoTickets::update(const FakePanelRequest& request) {
    const QJsonObject body = request.json();
    int accountId = 0;
    Ticket* ticket = owned(request, body.value(QLatin1String("id")).toInt(), &accountId);
    if (accountId == 0)
        return FakePanelReply::error(401, InvalidAccess);
    if (!ticket)
        return FakePanelReply::envelope(QStringLiteral("Ticket not found"));
    // A missing or non-numeric status reads as 0 and is refused here too. Closing a ticket that is
    // already closed succeeds and renews its update time.
    if (body.value(QLatin1String("status")).toInt() != ClosedStatus)
        return FakePanelReply::envelope(QStringLiteral("Only closing a ticket is allowed"));
    ticket->status = ClosedStatus;
    ticket->updatedAt = nowSeconds();
    return FakePanelReply::success();
}

FakePanelReply DemoTickets::follow(const FakePanelRequest& request) {
    const QJsonObject body = request.json();
    int accountId = 0;
    Ticket* ticket = owned(request, body.value(QLatin1String("ticket_id")).toInt(), &accountId);
    if (accountId == 0)
        return FakePanelReply::error(401, InvalidAccess);
    if (!ticket)
        return FakePanelReply::envelope(QStringLiteral("Ticket not found"));
    if (ticket->status == ClosedStatus)
        return FakePanelReply::envelope(QStringLiteral("Ticket is closed"));
    const int type = body.value(QLatin1String("type")).toInt();
    const QString content = body.value(QLatin1String("content")).toString();
    // Trimming serves the emptiness test alone; the content is stored as it was sent.
    if ((type != 1 && type != 2) || content.trimmed().isEmpty())
        return FakePanelReply::envelope(QStringLiteral("Invalid reply"));
    if (type == 2 && !content.startsWith(QLatin1String("data:image/")))
        return FakePanelReply::envelope(QStringLiteral("Invalid image"));
    addMessage(*ticket, QStringLiteral("User"), type, content, nowSeconds());
    // A reply puts an answered ticket back to waiting, until the delayed answer sets it to 2
    // again.
    ticket->status = 1;
    answerLater(ticket->id, type == 2 ? QStringLiteral("Thank you for the screenshot, that helps. We are checking it now.")
                                      : QStringLiteral("Thanks for the details. A colleague is on it and will follow up here."));
    // Still the user's message: the staff answer needs the event loop and cannot be appended
    // before this handler returns. The reply leaves out the content, which the client has just
    // sent.
    const Message& added = ticket->messages.constLast();
    return FakePanelReply::success(QJsonObject{{QStringLiteral("id"), added.id},
                                               {QStringLiteral("ticket_id"), ticket->id},
                                               {QStringLiteral("from"), added.from},
                                               {QStringLiteral("type"), added.type},
                                               {QStringLiteral("created_at"), added.createdAt}});
}

void DemoTickets::answerLater(int ticketId, const QString& text) {
    // The timer holds the id and looks the ticket up again, because a pointer could dangle once
    // the hash grows. With this as context, the timer is dropped if the desk is destroyed. A
    // ticket closed within the delay stays closed and gets no answer; two quick replies get two
    // answers.
    QTimer::singleShot(StaffReplyDelayMs, this, [this, ticketId, text] {
        auto it = tickets.find(ticketId);
        if (it == tickets.end() || it->status == ClosedStatus)
            return;
        addMessage(*it, QString::fromLatin1(StaffName), 1, text, nowSeconds());
        it->status = 2;
    });
}
