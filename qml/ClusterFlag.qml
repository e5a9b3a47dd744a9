import QtQuick

// A cluster's flag in a hairline frame, or the globe when there is no flag picture for it (no path,
// or a path whose picture is missing or broken), so a slot is never an empty frame.
Item {
    id: clusterFlag

    property string source: ""
    property real flagWidth: 24
    property real flagHeight: 18
    property size decodeSize: Qt.size(96, 72)
    property color globeTint: Theme.accentColor

    readonly property bool showingFlag: source !== "" && flagImage.status !== Image.Error
                                        && flagImage.status !== Image.Null

    implicitWidth: 24
    implicitHeight: 24

    Image {
        id: flagImage
        objectName: "clusterFlagImage"
        width: clusterFlag.flagWidth
        height: clusterFlag.flagHeight
        anchors.centerIn: parent
        source: clusterFlag.source
        fillMode: Image.PreserveAspectFit
        sourceSize: clusterFlag.decodeSize
        smooth: true
        visible: clusterFlag.showingFlag
    }
    Rectangle {
        anchors.fill: flagImage
        color: "transparent"
        border.width: 1
        border.color: Theme.hairlineColor
        visible: flagImage.visible
    }
    AppIcon {
        objectName: "clusterGlobeIcon"
        anchors.fill: parent
        source: "qrc:/icons/globe.svg"
        tint: clusterFlag.globeTint
        visible: !clusterFlag.showingFlag
    }
}
