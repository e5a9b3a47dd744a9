import QtQuick

// A transient success or failure card that slides down from the top of its page, stays for
// `displayDuration` after the latest call and slides back up. It never takes input.
Item {
    id: flashMessage

    property string title: ""
    property string message: ""
    property bool success: true
    property int displayDuration: 2800
    property bool active: false

    readonly property color successBackground: Theme.darkMode ? "#15301f" : "#eaf7ee"
    readonly property color successBorder: Theme.darkMode ? "#3b6f4d" : "#bee0c8"
    readonly property color failureBackground: Theme.darkMode ? "#351b1f" : "#fdecec"
    readonly property color failureBorder: Theme.darkMode ? "#7a3a43" : "#f1b8b8"

    function show(isSuccess, titleText, messageText) {
        success = isSuccess
        title = titleText ? titleText : ""
        message = messageText ? messageText : ""
        active = true
        hideTimer.restart()
    }

    function showSuccess(titleText, messageText) {
        show(true, titleText, messageText)
    }

    function showError(titleText, messageText) {
        show(false, titleText, messageText)
    }

    width: parent ? Math.min(parent.width - 32, 440) : 440
    height: flashCard.implicitHeight
    y: active ? 16 : -(height + 12)
    opacity: active ? 1.0 : 0.0
    visible: opacity > 0.01
    enabled: false

    Behavior on opacity {
        NumberAnimation {
            duration: 160
            easing.type: Easing.OutCubic
        }
    }

    Behavior on y {
        NumberAnimation {
            duration: 180
            easing.type: Easing.OutCubic
        }
    }

    Timer {
        id: hideTimer
        interval: flashMessage.displayDuration
        repeat: false
        onTriggered: flashMessage.active = false
    }

    Rectangle {
        id: flashCard
        width: flashMessage.width
        implicitHeight: flashContent.implicitHeight + 22
        height: implicitHeight
        radius: Theme.menuItemRadius
        color: flashMessage.success ? flashMessage.successBackground : flashMessage.failureBackground
        border.width: 1
        border.color: flashMessage.success ? flashMessage.successBorder : flashMessage.failureBorder

        Row {
            id: flashContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Item {
                id: badgeCell
                width: 24
                height: 25

                Rectangle {
                    id: badge
                    y: 1
                    width: 24
                    height: 24
                    radius: 12
                    color: flashMessage.success ? Theme.successColor : Theme.dangerColor

                    AppIcon {
                        id: badgeIcon
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        source: flashMessage.success ? "qrc:/icons/check.svg" : "qrc:/icons/close.svg"
                        tint: Theme.darkMode ? "#0b1322" : "#ffffff"
                    }
                }
            }

            Column {
                id: textColumn
                width: flashContent.width - badgeCell.width - flashContent.spacing
                spacing: 2

                Text {
                    id: titleText
                    width: parent.width
                    text: flashMessage.title
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                Text {
                    id: messageText
                    width: parent.width
                    visible: flashMessage.message.length > 0
                    text: flashMessage.message
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    lineHeight: 1.25
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }
    }
}
