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

    MouseArea {
        objectName: "visibilityToggle"
        width: 32
        height: 32
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        enabled: passwordField.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: passwordField.toggleRequested()
    }
}
