import QtQuick

// Stand-in for the official-site page until its own task lands: only what the main view relies on.
Item {
    id: websitePage

    property bool active: false
}
