import QtQuick
import appclient

// A one-colour glyph: the black SVG drawing under `source`, shown in `tint`.
Item {
    id: appIcon

    property url source
    property color tint: Theme.iconColor

    implicitWidth: 22
    implicitHeight: 22

    Image {
        id: img
        anchors.fill: parent
        // Tinted as it is decoded: on screen a plain image, batched with whatever is drawn around it.
        source: IconTint.url(appIcon.source, appIcon.tint)
        fillMode: Image.PreserveAspectFit
        // Rasterised at twice the shown size, so the glyph stays sharp on high-density screens.
        sourceSize.width: Math.trunc(appIcon.width * 2)
        sourceSize.height: Math.trunc(appIcon.height * 2)
        smooth: true
    }
}
