import QtQuick
import Qt5Compat.GraphicalEffects

// A one-colour glyph: the black SVG drawing under `source`, shown in `tint`.
Item {
    id: appIcon

    property alias source: img.source
    property color tint: Theme.iconColor

    implicitWidth: 22
    implicitHeight: 22

    Image {
        id: img
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        // Rasterised at twice the shown size, so the glyph stays sharp on high-density screens.
        sourceSize.width: Math.trunc(appIcon.width * 2)
        sourceSize.height: Math.trunc(appIcon.height * 2)
        smooth: true
        visible: false
    }

    // Replaces the colour of every covered pixel with the tint and keeps its coverage.
    ColorOverlay {
        anchors.fill: img
        source: img
        color: appIcon.tint
    }
}
