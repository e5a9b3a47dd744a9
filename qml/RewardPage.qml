import QtQuick

// Stand-in for the rewards page until its own task lands: only what the main view relies on.
Item {
    id: rewardPage

    property bool active: false

    signal loginRequested()
    signal openStoreRequested()
}
