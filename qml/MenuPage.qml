import QtQuick

// Stand-in for the side menu until its own task lands: only what the main view relies on.
Item {
    id: menuPage

    property bool isLoggedIn: false
    property string userEmail: ""
    property int currentSection: 0

    signal sectionSelected(int index)
    signal themeToggleRequested()
    signal loginRequested()
    signal logoutRequested()
    signal closeRequested()
    signal aboutRequested()
}
