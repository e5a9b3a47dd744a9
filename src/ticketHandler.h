#pragma once

#include <QObject>

// The support-ticket back end.
class TicketHandler : public QObject {
    Q_OBJECT

public:
    static TicketHandler* getInstance();

private:
    TicketHandler();

    // What it keeps belongs to one account, so a sign-in or sign-out drops it (nothing is kept yet).
    void onLoginStateChanged();
};
