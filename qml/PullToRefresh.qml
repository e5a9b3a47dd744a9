import QtQuick

// Watches a Flickable and turns a drag that pulls its content far enough below its resting position,
// followed by a release, into refreshRequested(). It takes no input: the view keeps every event.
Item {
    id: pullToRefresh

    property var targetFlickable: null
    property bool refreshing: false
    property real minimumTriggerDistance: 72
    readonly property real triggerDistance: Math.max(minimumTriggerDistance, height / 6)
    readonly property real restingContentY: {
        const origin = targetFlickable ? Number(targetFlickable.originY) : 0
        return isNaN(origin) ? 0 : origin
    }
    readonly property real pullDistance: {
        if (!targetFlickable)
            return 0
        const y = Number(targetFlickable.contentY)
        return Math.max(0, restingContentY - (isNaN(y) ? 0 : y))
    }
    readonly property real progress: Math.min(1, pullDistance / triggerDistance)
    readonly property real indicatorTopOffset: 10 + 28 * progress
    property bool pulledDuringDrag: false
    property bool triggerArmed: false

    signal refreshRequested()

    function configureTarget() {
        if (!targetFlickable)
            return
        try {
            targetFlickable.boundsBehavior = Flickable.DragOverBounds
        } catch (error) {
            // A target without a bounds behaviour simply never produces a pull.
        }
    }

    function targetDragging() {
        return !!(targetFlickable && targetFlickable.dragging)
    }

    anchors.fill: parent
    z: 70
    visible: enabled && !refreshing && pullDistance > 2
    opacity: enabled ? 1 : 0

    Component.onCompleted: configureTarget()
    onTargetFlickableChanged: Qt.callLater(configureTarget)
    onProgressChanged: iconCanvas.requestPaint()
    onRefreshingChanged: iconCanvas.requestPaint()

    Connections {
        target: pullToRefresh.targetFlickable
        ignoreUnknownSignals: true

        function onDraggingChanged() {
            if (!pullToRefresh.enabled || !pullToRefresh.targetFlickable) {
                pullToRefresh.pulledDuringDrag = false
                return
            }
            if (pullToRefresh.targetFlickable.dragging) {
                pullToRefresh.pulledDuringDrag = pullToRefresh.pullDistance > 0
                pullToRefresh.triggerArmed = pullToRefresh.progress >= 1
                return
            }
            if (pullToRefresh.pulledDuringDrag && !pullToRefresh.refreshing && pullToRefresh.triggerArmed)
                pullToRefresh.refreshRequested()
            pullToRefresh.pulledDuringDrag = false
            pullToRefresh.triggerArmed = false
        }

        function onContentYChanged() {
            if (pullToRefresh.enabled && pullToRefresh.targetDragging()) {
                pullToRefresh.pulledDuringDrag = pullToRefresh.pullDistance > 0
                if (pullToRefresh.progress >= 1)
                    pullToRefresh.triggerArmed = true
            }
            iconCanvas.requestPaint()
        }
    }

    Item {
        id: indicator
        objectName: "pullIndicator"
        width: 44
        height: 44
        anchors.horizontalCenter: parent.horizontalCenter
        y: pullToRefresh.indicatorTopOffset
        opacity: 0.45 + 0.55 * pullToRefresh.progress
        scale: 0.90 + 0.10 * pullToRefresh.progress

        // During a drag the indicator follows the pull directly.
        Behavior on y {
            enabled: !pullToRefresh.targetDragging()
            NumberAnimation {
                duration: 180
                easing.type: Easing.OutCubic
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: 120
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: 120
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 2
            radius: width / 2
            color: "#000000"
            opacity: Theme.darkMode ? 0.24 : 0.12
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.elevatedSurfaceColor
            border.width: 1
            border.color: Theme.hairlineColor
        }

        Canvas {
            id: iconCanvas
            anchors.fill: parent
            antialiasing: true

            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.clearRect(0, 0, width, height)
                const cx = width / 2
                const cy = height / 2
                const radius = Math.min(width, height) / 2 - 11
                const start = -Math.PI / 2
                const sweep = 2 * Math.PI * Math.max(0.08, pullToRefresh.progress) * 0.94
                ctx.lineWidth = 3
                ctx.lineCap = "round"

                ctx.strokeStyle = Theme.dividerColor
                ctx.globalAlpha = 0.58
                ctx.beginPath()
                ctx.arc(cx, cy, radius, 0, 2 * Math.PI, false)
                ctx.stroke()

                ctx.strokeStyle = Theme.accentColor
                ctx.globalAlpha = 0.35 + 0.65 * pullToRefresh.progress
                ctx.beginPath()
                ctx.arc(cx, cy, radius, start, start + sweep, false)
                ctx.stroke()
            }
        }
    }
}
