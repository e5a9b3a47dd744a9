import QtQuick

// Stand-in for the language page until its own task lands: only what the main view relies on.
Item {
    id: languagePage

    property bool active: false
}
