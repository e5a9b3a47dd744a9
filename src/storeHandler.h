#pragma once

#include <QObject>

// The store back end: site configuration, plan catalogue, orders and checkout.
class StoreHandler : public QObject {
    Q_OBJECT

public:
    static StoreHandler* getInstance();

private:
    StoreHandler();

    // What it keeps belongs to one account, so a sign-in or sign-out drops it (nothing is kept yet).
    void onLoginStateChanged();
};
