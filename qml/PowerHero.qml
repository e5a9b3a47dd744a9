import QtQuick
import QtQuick.Shapes
import appclient

// The round power control of the connection page: drifting blobs behind a corona, a progress ring and
// a transparent button with the power glyph. The card's copy shows the connection state and sweeps its
// ring; the empty state's copy (`emptyVariant`) always looks idle and has no ring.
Item {
    id: hero

    property bool emptyVariant: false
    property bool connectedLook: false
    // Card flags, written by the sweep and the flash below; the card aliases them.
    property bool connectInProgress: false
    property bool reconnectInProgress: false
    property bool frozenConnectionState: false
    // The work a connect sweep stands for still runs (the prompt is open, the engine starts): the sweep
    // goes round again instead of handing the look back, until the work is done.
    property bool waiting: false

    property string statusText: ""
    property int statusGap: emptyVariant ? 22 : 18
    property bool statusWraps: emptyVariant
    property string accessibleName: ""

    property color accentSoftColor: Theme.darkMode ? "#8be1ff" : "#3aa3eb"
    property color accentShadowColor: Theme.darkMode ? "#5dc2ff" : "#1289e0"
    property color successSoftColor: Theme.darkMode ? "#86f0dc" : "#39c1a4"
    property color successShadowColor: Theme.darkMode ? "#42e4c8" : "#15b594"

    readonly property bool connectedColours: connectedLook && !emptyVariant
    readonly property color baseColor: connectedColours ? Theme.successColor : Theme.accentColor
    readonly property color softColor: connectedColours ? successSoftColor : accentSoftColor
    readonly property color shadowColor: connectedColours ? successShadowColor : accentShadowColor

    readonly property alias sweepDeg: progressRing.sweepDeg
    readonly property alias ringVisible: progressRing.visible
    readonly property alias buttonScale: powerButton.scale
    readonly property alias hovered: powerMouseArea.containsMouse
    readonly property alias mouseArea: powerMouseArea
    readonly property alias button: powerButton
    // The power button with its corona and ring: what a message about the connection leaves in view.
    readonly property alias cluster: powerCluster
    readonly property alias powerProgressAnim: powerProgressAnim
    readonly property alias reconnectFlashAnim: reconnectFlashAnim
    readonly property alias powerPulse: powerPulse
    readonly property alias tapRing: powerTapRing
    readonly property alias tapFlash: powerTapFlash
    // A layer lies over the whole hero (the side menu, the route picker): it cannot be seen.
    property bool covered: false
    // The blob drift advances only while the hero can be seen: shown, uncovered, in a window that is on
    // screen.
    readonly property bool onScreen: visible && !covered && windowExposure.exposed
    readonly property bool blobLoopsRunning: driftClock.running

    signal clicked()

    function named(base) {
        return emptyVariant ? "empty" + base.charAt(0).toUpperCase() + base.substring(1) : base
    }

    // The newer of the two ring animations wins: both drive the angle.
    function startSweep() {
        reconnectFlashAnim.stop()
        sweepHold.stop()
        sweepHandBack.stop()
        powerProgressAnim.restart()
    }
    function startFlash() {
        powerProgressAnim.stop()
        sweepHold.stop()
        sweepHandBack.stop()
        reconnectFlashAnim.restart()
    }
    function sweepFilled() {
        if (waiting)
            sweepHold.start()
        else
            sweepHandBack.start()
    }

    onWaitingChanged: {
        if (!waiting && sweepHold.running) {
            sweepHold.stop()
            progressRing.sweepDeg = 360
            sweepHandBack.start()
        }
    }
    function pulse() {
        powerPulse.restart()
    }

    implicitHeight: 300

    WindowExposure {
        id: windowExposure
        window: hero.Window.window
    }

    Item {
        id: blobField
        objectName: hero.named("blobField")
        width: 252
        height: 252
        anchors.centerIn: parent

        // One clock drives the drift: each value swings 0 → 1 → 0 on an eased (sine) path, as a
        // ping-pong InOutSine animation would. The drift moves a fraction of a pixel per 60 Hz frame, so it
        // is sampled at 30 Hz: the same look for half the frames while the window sits idle.
        property real clock: 0
        property real lastTick: 0
        readonly property real driftA: swing(clock, 4400)
        readonly property real driftB: swing(clock, 5600)
        readonly property real breathe: swing(clock, 3600)
        function swing(ms, period) {
            return (1 - Math.cos(2 * Math.PI * (ms % period) / period)) / 2
        }

        Timer {
            id: driftClock
            interval: 33
            repeat: true
            running: hero.onScreen
            onRunningChanged: blobField.lastTick = 0
            onTriggered: {
                const now = Date.now()
                // A long gap (a busy event loop) continues the drift rather than jumping it.
                if (blobField.lastTick > 0)
                    blobField.clock += Math.min(now - blobField.lastTick, 100)
                blobField.lastTick = now
            }
        }

        Rectangle {
            width: 230 + 10 * blobField.breathe
            height: width
            radius: width / 2
            anchors.centerIn: parent
            color: hero.baseColor
            opacity: hero.connectedColours ? 0.14 : 0.10
        }
        Rectangle {
            x: 22 + 14 * blobField.driftA
            y: 34 - 8 * blobField.breathe
            width: 214
            height: 186
            radius: 93
            rotation: 18
            color: hero.softColor
            opacity: 0.24
        }
        Rectangle {
            x: 16 - 18 * blobField.driftB
            y: 20 + 10 * blobField.driftA
            width: 196
            height: 220
            radius: 98
            rotation: -20
            color: hero.shadowColor
            opacity: hero.connectedColours ? 0.18 : 0.16
        }
        Rectangle {
            x: 32 - 10 * blobField.breathe
            y: 30 + 8 * blobField.driftB
            width: 188
            height: 188
            radius: 94
            color: hero.baseColor
            opacity: hero.connectedColours ? 0.12 : 0.09
        }
    }

    Item {
        id: foreground
        anchors.fill: parent
        anchors.margins: 8

        Item {
            id: powerHeroContent
            objectName: hero.named("powerHeroContent")
            anchors.fill: parent

            Item {
                id: powerCluster
                objectName: hero.named("powerCluster")
                width: 214
                height: 214
                // Centred on the panel, which the foreground's equal insets keep.
                anchors.centerIn: parent

                Rectangle {
                    objectName: hero.named("powerCorona")
                    width: 200
                    height: 200
                    radius: 100
                    anchors.centerIn: parent
                    color: hero.softColor
                    opacity: 0.30
                }

                Shape {
                    id: progressRing
                    objectName: "powerProgressRing"
                    property real sweepDeg: 0
                    anchors.fill: parent
                    visible: !hero.emptyVariant
                             && (hero.connectInProgress || hero.reconnectInProgress || sweepDeg > 0)
                    layer.enabled: visible
                    layer.samples: 4
                    antialiasing: true

                    ShapePath {
                        strokeColor: Theme.successColor
                        strokeWidth: 4
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        joinStyle: ShapePath.RoundJoin
                        PathAngleArc {
                            centerX: 107
                            centerY: 107
                            radiusX: 102
                            radiusY: 102
                            startAngle: -90
                            sweepAngle: progressRing.sweepDeg
                        }
                    }
                }

                Item {
                    id: powerButton
                    objectName: hero.named("powerButton")
                    property bool pulsing: false
                    property real pulseScale: 1
                    readonly property real hoverScale: powerMouseArea.containsMouse ? 1.08 : 1.0
                    width: 132
                    height: 132
                    anchors.centerIn: parent
                    scale: pulsing ? pulseScale : hoverScale
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: hero.accessibleName

                    Behavior on scale {
                        enabled: !powerButton.pulsing
                        NumberAnimation { duration: 140; easing.type: Easing.OutBack }
                    }

                    // Held keys act once: the focus ring's filter drops their repeats.
                    Keys.onReturnPressed: hero.clicked()
                    Keys.onEnterPressed: hero.clicked()
                    Keys.onSpacePressed: hero.clicked()

                    Rectangle {
                        id: powerTapRing
                        objectName: hero.named("powerTapRing")
                        anchors.fill: parent
                        radius: 66
                        color: "transparent"
                        border.width: 2
                        border.color: hero.softColor
                        opacity: 0
                        scale: 0.86
                    }
                    Rectangle {
                        id: powerTapFlash
                        objectName: hero.named("powerTapFlash")
                        anchors.fill: parent
                        radius: 66
                        color: hero.softColor
                        opacity: 0
                        scale: 0.78
                    }
                    AppIcon {
                        width: 64
                        height: 64
                        anchors.centerIn: parent
                        source: "qrc:/icons/connect.svg"
                        tint: "white"
                    }
                    MouseArea {
                        id: powerMouseArea
                        objectName: hero.named("powerMouseArea")
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: hero.clicked()
                        // A double click is one gesture: handled here, its second click emits no clicked().
                        onDoubleClicked: {}
                    }
                    FocusRing {
                        cornerRadius: 66
                        // Over the corona, whose blues are close to the ring's.
                        halo: true
                    }
                }
            }

            Text {
                objectName: hero.named("powerStatusText")
                anchors.top: powerCluster.bottom
                anchors.topMargin: hero.statusGap
                anchors.left: parent.left
                anchors.right: parent.right
                horizontalAlignment: Text.AlignHCenter
                text: hero.statusText
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: 18
                font.weight: Theme.emphasisFontWeight
                elide: hero.statusWraps ? Text.ElideNone : Text.ElideRight
                wrapMode: hero.statusWraps ? Text.WordWrap : Text.NoWrap
            }
        }
    }

    // Connect sweep: fill, then (once the connect's work is done) hand the look back.
    SequentialAnimation {
        id: powerProgressAnim
        PropertyAction { target: progressRing; property: "sweepDeg"; value: 0 }
        NumberAnimation {
            target: progressRing; property: "sweepDeg"; from: 0; to: 360
            duration: 1500; easing.type: Easing.InOutCubic
        }
        ScriptAction { script: hero.sweepFilled() }
    }

    // After the fill: hand the look back to the real state, hold, retract.
    SequentialAnimation {
        id: sweepHandBack
        PropertyAction { target: hero; property: "connectInProgress"; value: false }
        PauseAnimation { duration: 200 }
        NumberAnimation { target: progressRing; property: "sweepDeg"; to: 0; duration: 220; easing.type: Easing.OutCubic }
    }

    // The sweep going round again while the connect's work still runs.
    NumberAnimation {
        id: sweepHold
        target: progressRing; property: "sweepDeg"; from: 0; to: 360
        duration: 1500; easing.type: Easing.InOutCubic
        loops: Animation.Infinite
    }

    // Reconnect flash after a live node switch.
    SequentialAnimation {
        id: reconnectFlashAnim
        ScriptAction {
            script: {
                hero.connectInProgress = false
                hero.frozenConnectionState = false
                hero.reconnectInProgress = true
                progressRing.sweepDeg = 0
            }
        }
        NumberAnimation {
            target: progressRing; property: "sweepDeg"; from: 0; to: 360
            duration: 1500; easing.type: Easing.InOutCubic
        }
        PropertyAction { target: hero; property: "reconnectInProgress"; value: false }
        NumberAnimation { target: progressRing; property: "sweepDeg"; to: 0; duration: 180; easing.type: Easing.OutCubic }
    }

    // Tap pulse: ring, button dip, flash, then everything back to rest.
    SequentialAnimation {
        id: powerPulse
        ScriptAction {
            script: {
                powerButton.pulseScale = powerButton.scale
                powerButton.pulsing = true
            }
        }
        ParallelAnimation {
            NumberAnimation { target: powerTapRing; property: "opacity"; from: 0.95; to: 0; duration: 620; easing.type: Easing.OutCubic }
            NumberAnimation { target: powerTapRing; property: "scale"; from: 0.78; to: 1.42; duration: 620; easing.type: Easing.OutCubic }
            SequentialAnimation {
                NumberAnimation { target: powerButton; property: "pulseScale"; to: 0.92; duration: 90; easing.type: Easing.OutCubic }
                NumberAnimation { target: powerButton; property: "pulseScale"; to: powerButton.hoverScale; duration: 260; easing.type: Easing.OutBack }
            }
            SequentialAnimation {
                ParallelAnimation {
                    NumberAnimation { target: powerTapFlash; property: "opacity"; from: 0; to: 0.52; duration: 80; easing.type: Easing.OutCubic }
                    NumberAnimation { target: powerTapFlash; property: "scale"; from: 0.78; to: 1.04; duration: 120; easing.type: Easing.OutCubic }
                }
                ParallelAnimation {
                    NumberAnimation { target: powerTapFlash; property: "opacity"; to: 0; duration: 420; easing.type: Easing.OutCubic }
                    NumberAnimation { target: powerTapFlash; property: "scale"; to: 1.22; duration: 420; easing.type: Easing.OutCubic }
                }
            }
        }
        ScriptAction {
            script: {
                powerTapRing.opacity = 0
                powerTapRing.scale = 0.86
                powerTapFlash.opacity = 0
                powerTapFlash.scale = 0.78
                powerButton.pulsing = false
            }
        }
    }
}
