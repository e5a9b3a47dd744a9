import QtQuick
import QtQuick.Controls

// A transient success or failure card that slides down from the top of its page (or, `fromBottom`, up
// from its bottom) and slides back after a while: `displayDuration` after the latest call, longer for a
// longer text, so an explanation that asks the user to act can be read to its end. A message that comes
// with a command to run stays until the user closes it (or `dismiss()`), its command selectable and
// copied by a button; only such a card takes input. The card never covers `keepClear` (the controls the
// message is about) where another place inside the window leaves them in view.
Item {
    id: flashMessage

    property string title: ""
    property string message: ""
    property bool success: true
    property int displayDuration: 2800
    property bool active: false
    // A command the message asks the user to run, shown apart, selectable and with a copy button.
    property string command: ""
    readonly property bool lasting: command !== ""
    // Slides up from the bottom instead, for pages whose top holds what the user just acted on.
    property bool fromBottom: false
    // The items of the page the card must leave in view, one item or a list: the card shows at its own
    // edge unless that covers one of them, then at the other edge, then just above or just below one of
    // them (reaching over the page's edges, inside the window); where every place covers one, at the one
    // that covers least.
    property var keepClear: null
    // Where the card shows now: its edge, and its top while shown.
    property bool atBottom: fromBottom
    property real shownY: 16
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

    function show(isSuccess, titleText, messageText, commandText) {
        success = isSuccess
        title = titleText ? titleText : ""
        message = messageText ? messageText : ""
        command = commandText ? commandText : ""
        commandCopied = false
        const place = clearPlace()
        atBottom = place.bottom
        // At an edge it follows the page's height.
        if (place.edge) {
            shownY = Qt.binding(function () {
                return atBottom ? (parent ? parent.height : 0) - 16 - height : 16
            })
        } else {
            shownY = place.y
        }
        active = true
        if (lasting)
            hideTimer.stop()
        else
            hideTimer.restart()
    }

    function dismiss() {
        hideTimer.stop()
        active = false
    }

    property bool commandCopied: false

    function copyCommand() {
        commandText.selectAll()
        commandText.copy()
        commandText.deselect()
        commandCopied = true
    }

    // The kept items' boxes in the parent's coordinates.
    function keptAreas() {
        const items = !keepClear ? [] : Array.isArray(keepClear) ? keepClear : [keepClear]
        const areas = []
        for (const item of items) {
            if (item && item.visible && parent)
                areas.push(parent.mapFromItem(item, 0, 0, item.width, item.height))
        }
        return areas
    }

    // How far the card with its top at `top` would lie over the kept items, in pixels of height.
    function overlapAt(top, areas) {
        let overlap = 0
        for (const area of areas)
            overlap += Math.max(0, Math.min(top + height, area.y + area.height) - Math.max(top, area.y))
        return overlap
    }

    function clearPlace() {
        const pageHeight = parent ? parent.height : 0
        const own = { edge: true, bottom: fromBottom, y: fromBottom ? pageHeight - 16 - height : 16 }
        const areas = keptAreas()
        if (areas.length === 0)
            return own
        const other = { edge: true, bottom: !fromBottom, y: fromBottom ? 16 : pageHeight - 16 - height }
        const places = [own, other]
        // Beside a kept item the card may reach over the page's edges, not past the window's; a card that
        // stays leaves what lies above the page (its title) in view.
        const windowTop = lasting ? 16 : parent.mapFromItem(null, 0, 0).y + 16
        const windowBottom = parent.mapFromItem(null, 0, flashMessage.Window.height).y - 16
        for (const area of areas) {
            const above = area.y - 12 - height
            const below = area.y + area.height + 12
            if (above >= windowTop)
                places.push({ edge: false, bottom: false, y: above })
            if (below + height <= windowBottom)
                places.push({ edge: false, bottom: true, y: below })
        }
        let best = own
        let least = overlapAt(own.y, areas)
        for (const place of places) {
            const overlap = overlapAt(place.y, areas)
            if (overlap < least) {
                best = place
                least = overlap
            }
        }
        return best
    }

    function showSuccess(titleText, messageText) {
        show(true, titleText, messageText)
    }

    function showError(titleText, messageText, commandText) {
        show(false, titleText, messageText, commandText)
    }

    width: parent ? Math.min(parent.width - 32, 440) : 440
    height: flashCard.implicitHeight
    y: active ? shownY : atBottom ? (parent ? parent.height : 0) + 12 : -(height + 12)
    opacity: active ? 1.0 : 0.0
    visible: opacity > 0.01
    enabled: lasting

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
                        + (flashMessage.lasting ? 8 + commandBox.height + 6 + commandActions.height : 0)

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

                Rectangle {
                    id: commandBox
                    objectName: "flashCommandBox"
                    y: 8 + (flashMessage.message.length > 0 ? messageText.y + messageText.height
                                                            : titleText.height)
                    width: parent.width
                    height: commandText.implicitHeight + 12
                    visible: flashMessage.lasting
                    radius: 6
                    color: Theme.darkMode ? "#1f1013" : "#ffffff"
                    border.width: 1
                    border.color: flashMessage.failureBorder

                    TextEdit {
                        id: commandText
                        objectName: "flashCommandText"
                        x: 8
                        y: 6
                        width: parent.width - 16
                        text: flashMessage.command
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        persistentSelection: true
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        color: Theme.textColor
                        selectionColor: Theme.accentColor
                        selectedTextColor: Theme.darkMode ? "#0b1322" : "#ffffff"
                        font.family: "monospace"
                        font.pixelSize: Theme.metaFontSize
                    }
                }

                // Placed by bindings, not a Row: the card's height is read as soon as the text is set.
                Item {
                    id: commandActions
                    objectName: "flashCommandActions"
                    y: commandBox.y + commandBox.height + 6
                    width: parent.width
                    height: Math.max(copyButton.implicitHeight, closeButton.implicitHeight)
                    visible: flashMessage.lasting

                    FlashAction {
                        id: copyButton
                        objectName: "flashCopyButton"
                        x: closeButton.x - 6 - width
                        text: flashMessage.commandCopied ? Translations.t("copied") : Translations.t("copy")
                        onClicked: flashMessage.copyCommand()
                    }
                    FlashAction {
                        id: closeButton
                        objectName: "flashCloseButton"
                        x: parent.width - width
                        text: Translations.t("close")
                        onClicked: flashMessage.dismiss()
                    }
                }
            }
        }
    }

    component FlashAction: Button {
        id: action
        implicitHeight: 30
        leftPadding: 12
        rightPadding: 12
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        background: Rectangle {
            radius: 6
            color: action.down ? Theme.activeBackgroundColor
                               : action.hovered ? Theme.hoverBackgroundColor : "transparent"
            border.width: 1
            border.color: flashMessage.failureBorder
        }
        contentItem: Text {
            text: action.text
            color: Theme.textColor
            font.pixelSize: Theme.metaFontSize
            font.weight: Theme.emphasisFontWeight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
        FocusRing {
            cornerRadius: 6
        }
    }
}
