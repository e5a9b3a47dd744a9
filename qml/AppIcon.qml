import QtQuick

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

    // The glyph as drawn at the icon's size, the tint's input.
    ShaderEffectSource {
        id: glyph
        sourceItem: img
        smooth: img.smooth
    }

    // Replaces the colour of every covered pixel with the tint and keeps its coverage.
    ShaderEffect {
        anchors.fill: img
        property variant source: glyph
        property color color: appIcon.tint
        fragmentShader: "qrc:/appclient/shaders/tint.frag.qsb"
    }
}
