import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main button of an account step. While any account request runs it is disabled and shows the
// busy indicator with its busy text. `ready`: the view's own condition for the button. A click, Return
// on the button or in its field is `activated()`, where the view sends its request.
Button {
    id: button

    property string idleText
    property string busyText
    property bool ready: true
    // `acting` while the view's handler of a press runs; `sent` once that press set a request going.
    // An account call delivers its outcome just before it returns, after isLoading has dropped: a press
    // that the window takes in between (while a handler of the outcome waits) would send the request
    // again. A press the view refuses itself leaves the button (and its focus) alone.
    property bool acting: false
    property bool sent: false
    readonly property bool busy: auth.isLoading || sent

    signal activated()

    Layout.fillWidth: true
    Layout.preferredHeight: 56
    hoverEnabled: true
    enabled: ready && !busy
    text: busy ? busyText : idleText

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    onClicked: {
        if (acting)
            return
        acting = true
        activated()
        acting = false
        sent = false
    }
    // Handled, the second click of a double click is no click of its own: one gesture asks once.
    onDoubleClicked: {}

    Connections {
        target: auth
        function onIsLoadingChanged() {
            if (button.acting && auth.isLoading)
                button.sent = true
        }
    }

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: 18
        color: !button.enabled ? Theme.authButtonDisabledColor
             : button.pressed ? Theme.authAccentPressedColor
             : button.hovered ? Theme.authAccentHoverColor
             : Theme.authAccentColor
    }

    contentItem: Item {
        implicitHeight: label.implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 10
            BusyIndicator {
                objectName: "busyIndicator"
                implicitWidth: 18
                implicitHeight: 18
                anchors.verticalCenter: parent.verticalCenter
                visible: button.busy
                running: button.busy
                // Drawn in the label's colour, so it shows on the disabled fill of either palette.
                contentItem: Item {
                    id: spinner
                    implicitWidth: 18
                    implicitHeight: 18
                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                        running: button.busy
                    }
                    Repeater {
                        model: 8
                        Rectangle {
                            required property int index
                            width: 4
                            height: 4
                            radius: 2
                            color: Theme.authButtonTextColor
                            opacity: 0.25 + 0.75 * index / 7
                            x: spinner.width / 2 - 2 + 7 * Math.cos(index * Math.PI / 4)
                            y: spinner.height / 2 - 2 + 7 * Math.sin(index * Math.PI / 4)
                        }
                    }
                }
            }
            Text {
                id: label
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: Theme.authButtonTextColor
                font.pixelSize: 16
                font.weight: Theme.emphasisFontWeight
            }
        }
    }

    FocusRing {
        cornerRadius: 18
    }
}
