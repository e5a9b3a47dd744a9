import QtQuick
import QtQuick.Controls

// A password field with its visibility toggle. The view owns the flag (`revealed`); a click on the eye
// asks to flip it. Shown in clear, the field still tells input methods the text is sensitive, so
// nothing is predicted, learned or kept in a history.
AuthTextField {
    id: passwordField

    property bool revealed: false
    signal toggleRequested()

    rightPadding: 48
    echoMode: revealed ? TextInput.Normal : TextInput.Password
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase

    AppIcon {
        objectName: "visibilityIcon"
        width: 18
        height: 18
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        source: passwordField.revealed ? "qrc:/icons/eye.svg" : "qrc:/icons/eye-off.svg"
        tint: Theme.authPlaceholderColor
    }

    // Reached by Tab like any button: Space, Return or Enter flips the visibility.
    Item {
        id: visibilityToggle
        objectName: "visibilityToggle"
        signal clicked()
        width: 32
        height: 32
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        enabled: passwordField.enabled
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: Translations.t(passwordField.revealed ? "hide_password" : "show_password")
        Keys.onSpacePressed: clicked()
        onClicked: passwordField.toggleRequested()

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: visibilityToggle.clicked()
        }

        FocusRing {
            cornerRadius: 16
        }
    }
}
