#pragma once

#include "fakepanel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// One message of a demo ticket: from "User" or from the support staff; type 1 text, 2 image data URL.
struct DemoTicketMessage {
    QString from;
    int type = 1;
    QString content;
    int minutesAgo = 0;
};

struct DemoTicket {
    QString title;
    QString description;
    int status = 1; // 1 waiting for staff, 2 answered, 4 closed
    int daysAgo = 0;
    QList<DemoTicketMessage> messages;
};

// The panel's support desk: each account's tickets, and a staff member who answers every new ticket
// and every user reply a moment later.
class DemoTickets : public QObject {
    Q_OBJECT

public:
    // The id of the account that a request's session belongs to, 0 when the session is not valid.
    using AccountOf = std::function<int(const FakePanelRequest&)>;

    DemoTickets(FakePanel& panel, AccountOf accountOf, QObject* parent = nullptr);

    void seed(int accountId, const QList<DemoTicket>& tickets);

    static constexpr int StaffReplyDelayMs = 1500;
    static constexpr const char* StaffName = "Support";

private:
    struct Message {
        int id = 0;
        QString from;
        int type = 1;
        QString content;
        qint64 createdAt = 0; // seconds
    };
    struct Ticket {
        int id = 0;
        int accountId = 0;
        QString title;
        QString description;
        int status = 1;
        qint64 createdAt = 0;
        qint64 updatedAt = 0;
        QList<Message> messages;
    };

    FakePanelReply list(const FakePanelRequest& request);
    FakePanelReply detail(const FakePanelRequest& request);
    FakePanelReply create(const FakePanelRequest& request);
    FakePanelReply update(const FakePanelRequest& request);
    FakePanelReply follow(const FakePanelRequest& request);

    Ticket* owned(const FakePanelRequest& request, int ticketId, int* accountId);
    QJsonObject record(const Ticket& ticket, bool withMessages) const;
    void addMessage(Ticket& ticket, const QString& from, int type, const QString& content, qint64 at);
    void answerLater(int ticketId, const QString& text);

    AccountOf accountOf;
    QHash<int, Ticket> tickets; // by ticket id
    int nextTicketId = 1001;
    int nextMessageId = 1;
};

// A small picture as a PNG data URL, for the image messages of the seeded tickets.
QString demoTicketPicture();
