#pragma once

#include <QObject>

// The announcement back end.
class AnnouncementHandler : public QObject {
    Q_OBJECT

public:
    static AnnouncementHandler* getInstance();

private:
    AnnouncementHandler();

    // What it keeps belongs to one account, so a sign-in or sign-out drops it (nothing is kept yet).
    void onLoginStateChanged();
};
