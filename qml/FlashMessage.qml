import QtQuick

// A transient success or failure card that slides down from the top of its page (or, `fromBottom`, up
// from its bottom) and slides back after a while: `displayDuration` after the latest call, longer for a
// longer text, so an explanation that asks the user to act can be read to its end. It never takes
// input, and it never covers `keepClear` (the control the message is about) where the other edge leaves
// it in view.
Item {
    id: flashMessage

    property string title: ""
    property string message: ""
    property bool success: true
    property int displayDuration: 2800
    property bool active: false
    // Slides up from the bottom instead, for pages whose top holds what the user just acted on.
    property bool fromBottom: false
    // An item of the page the card must leave in view: the card takes the other edge when its own
    // would cover it.
    property Item keepClear: null
    // The edge the card shows at now: `fromBottom`, unless that covers `keepClear`.
    property bool atBottom: fromBottom
    // A second to notice the card, then reading time by the texts' length as drawn on one line (about
    // 60 ms a Latin letter; a Chinese character, drawn twice as wide, counts twice): short texts keep
    // `displayDuration`.
    readonly property int shownFor: Math.max(displayDuration,
                                             1000 + 9 * (titleText.implicitWidth
                                                         + (message.length > 0 ? messageText.implicitWidth : 0)))

    readonly property color successBackground: Theme.darkMode ? "#15301f" : "#eaf7ee"
    readonly property color successBorder: Theme.darkMode ? "#3b6f4d" : "#bee0c8"
    readonly property color failureBackground: Theme.darkMode ? "#351b1f" : "#fdecec"
    readonly property color failureBorder: Theme.darkMode ? "#7a3a43" : "#f1b8b8"

    function show(isSuccess, titleText, messageText) {
        success = isSuccess
        title = titleText ? titleText : ""
        message = messageText ? messageText : ""
        atBottom = clearEdgeIsBottom()
        active = true
        hideTimer.restart()
    }

    // How far the card at one edge would lie over `keepClear`, in pixels of height.
    function overlapAt(bottom) {
        if (!keepClear || !keepClear.visible || !parent)
            return 0
        const area = parent.mapFromItem(keepClear, 0, 0, keepClear.width, keepClear.height)
        const top = bottom ? parent.height - 16 - height : 16
        return Math.max(0, Math.min(top + height, area.y + area.height) - Math.max(top, area.y))
    }

    function clearEdgeIsBottom() {
        const own = overlapAt(fromBottom)
        return own > 0 && overlapAt(!fromBottom) < own ? !fromBottom : fromBottom
    }

    function showSuccess(titleText, messageText) {
        show(true, titleText, messageText)
    }

    function showError(titleText, messageText) {
        show(false, titleText, messageText)
    }

    width: parent ? Math.min(parent.width - 32, 440) : 440
    height: flashCard.implicitHeight
    y: atBottom ? (active ? (parent ? parent.height : 0) - height - 16 : (parent ? parent.height : 0) + 12)
                : active ? 16 : -(height + 12)
    opacity: active ? 1.0 : 0.0
    visible: opacity > 0.01
    enabled: false

    Behavior on opacity {
        NumberAnimation {
            duration: 160
            easing.type: Easing.OutCubic
        }
    }

    // A hidden card changes edge at once; it slides only in and out.
    Behavior on y {
        enabled: flashMessage.active || flashMessage.visible
        NumberAnimation {
            duration: 180
            easing.type: Easing.OutCubic
        }
    }

    Timer {
        id: hideTimer
        interval: flashMessage.shownFor
        repeat: false
        onTriggered: flashMessage.active = false
    }

    Rectangle {
        id: flashCard
        objectName: "flashCard"
        width: flashMessage.width
        implicitHeight: flashContent.implicitHeight + 22
        height: implicitHeight
        radius: Theme.menuItemRadius
        color: flashMessage.success ? flashMessage.successBackground : flashMessage.failureBackground
        border.width: 1
        border.color: flashMessage.success ? flashMessage.successBorder : flashMessage.failureBorder

        // Laid out by bindings rather than positioners, so a new text changes the height at once.
        Item {
            id: flashContent
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            readonly property real spacing: 10
            implicitHeight: Math.max(badgeCell.height, textColumn.height)
            height: implicitHeight

            Item {
                id: badgeCell
                width: 24
                height: 25

                Rectangle {
                    id: badge
                    objectName: "flashBadge"
                    y: 1
                    width: 24
                    height: 24
                    radius: 12
                    color: flashMessage.success ? Theme.successColor : Theme.dangerColor

                    AppIcon {
                        id: badgeIcon
                        objectName: "flashBadgeIcon"
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        source: flashMessage.success ? "qrc:/icons/check.svg" : "qrc:/icons/close.svg"
                        tint: Theme.darkMode ? "#0b1322" : "#ffffff"
                    }
                }
            }

            Item {
                id: textColumn
                objectName: "flashTextColumn"
                x: badgeCell.width + flashContent.spacing
                width: flashContent.width - badgeCell.width - flashContent.spacing
                height: titleText.height + (flashMessage.message.length > 0 ? 2 + messageText.height : 0)

                Text {
                    id: titleText
                    objectName: "flashTitle"
                    width: parent.width
                    text: flashMessage.title
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                Text {
                    id: messageText
                    objectName: "flashMessageText"
                    y: titleText.height + 2
                    width: parent.width
                    visible: flashMessage.message.length > 0
                    text: flashMessage.message
                    textFormat: Text.PlainText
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
