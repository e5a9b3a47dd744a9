import QtQuick
import appclient

// One message of a support conversation: the sender's name over a bubble, staff at the left, the user
// at the right. A picture reply shows its image; anything else is plain text.
Item {
    id: message

    property var entry: ({})
    property real availableWidth: 300
    property int bodyFontSize: Theme.bodyFontSize
    property int metaFontSize: Theme.metaFontSize
    property int cornerRadius: Theme.menuItemRadius
    // The conversation whose picture budget this message's picture shares.
    property string pictureDocument: ""

    readonly property bool fromStaff: entry.is_admin === true
    readonly property bool isImage: Number(entry.type) === 2
    // The back end's hold on the reply's picture (only an inline one is kept: a reply cannot make the app
    // fetch an address or read a file); the picture's bytes stay there.
    readonly property string imageSource: isImage && typeof entry.picture === "string" ? entry.picture : ""
    readonly property real widestBubble: Math.max(140, availableWidth * 0.78)
    readonly property real imageBubbleWidth: Math.min(widestBubble, 360)

    width: availableWidth
    height: nameLabel.height + 4 + bubble.height + 6

    Text {
        id: nameLabel
        objectName: "messageName"
        anchors.left: message.fromStaff ? parent.left : undefined
        anchors.right: message.fromStaff ? undefined : parent.right
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        text: Translations.t(message.fromStaff ? "admin" : "you")
        color: message.fromStaff ? Theme.accentColor : Theme.mutedTextColor
        font.pixelSize: message.metaFontSize
        font.weight: Theme.emphasisFontWeight
    }

    Rectangle {
        id: bubble
        objectName: message.isImage ? "imageBubble" : "textBubble"
        anchors.top: nameLabel.bottom
        anchors.topMargin: 4
        anchors.left: message.fromStaff ? parent.left : undefined
        anchors.right: message.fromStaff ? undefined : parent.right
        width: message.isImage ? message.imageBubbleWidth : body.contentWidth + 28
        height: message.isImage ? Math.max(180, Math.min(300, message.imageBubbleWidth * 0.72))
                                : body.contentHeight + 20
        radius: message.cornerRadius
        color: message.fromStaff ? Theme.otherBubbleColor : Theme.ownBubbleColor

        Text {
            id: body
            objectName: "messageText"
            x: 14
            y: 10
            width: Math.min(implicitWidth, message.widestBubble - 28)
            visible: !message.isImage
            text: message.isImage || message.entry.content === undefined || message.entry.content === null
                  ? "" : String(message.entry.content)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textColor
            font.pixelSize: message.bodyFontSize
        }

        // The message's own hold on its picture: the engine asks for the picture when its picture thread
        // gets to it, maybe once the conversation the message came from has let it go.
        PictureHold {
            source: message.imageSource
        }

        Image {
            objectName: "messageImage"
            anchors.fill: parent
            anchors.margins: 6
            visible: message.isImage
            source: Pictures.address(message.imageSource, message.pictureDocument)
            fillMode: Image.PreserveAspectFit
            sourceSize.width: 720
            sourceSize.height: 540
            asynchronous: true
            // Each picture is one of its own: nothing to share, so the pixmap cache would only hold it
            // longer. The bubble itself stays across refreshes of an unchanged conversation.
            cache: false
        }
    }
}
