import QtQuick
import QtTest
import appclient

// Renders each shared component in the light and the dark palette to build/screenshots/<name>-<mode>.png,
// for a person to look at.
TestCase {
    id: testCase
    name: "Screenshots"
    width: 520
    height: 360
    visible: true
    when: windowShown

    Rectangle {
        id: stage
        width: 480
        height: 320
        color: Theme.contentBackgroundColor

        Loader {
            id: loader
            anchors.fill: parent
        }
    }

    function cleanup() {
        loader.sourceComponent = undefined
        Theme.darkMode = false
    }

    function modes() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    function shoot(name, component, settle) {
        loader.sourceComponent = component
        tryCompare(loader, "status", Loader.Ready)
        if (settle)
            settle(loader.item)
        wait(400)
        const path = testHarness.screenshotDir + "/" + name + ".png"
        grabImage(stage).save(path)
    }

    function test_appIcon_data() { return modes() }
    function test_appIcon(data) {
        Theme.darkMode = data.dark
        shoot("appicon-" + data.tag, iconGallery)
    }

    function test_pageLoadingOverlay_data() { return modes() }
    function test_pageLoadingOverlay(data) {
        Theme.darkMode = data.dark
        shoot("pageloadingoverlay-" + data.tag, overlayScene)
    }

    function test_flashMessage_data() { return modes() }
    function test_flashMessage(data) {
        Theme.darkMode = data.dark
        shoot("flashmessage-" + data.tag, flashScene, function (item) {
            item.success.showSuccess("Free plan claimed", "Your free plan is ready. Pick a route to connect.")
            item.failure.showError("Connection lost", "")
        })
    }

    function test_pullToRefresh_data() { return modes() }
    function test_pullToRefresh(data) {
        Theme.darkMode = data.dark
        shoot("pulltorefresh-" + data.tag, pullScene, function (item) {
            item.half.contentY = -36
            item.full.contentY = -140
        })
    }

    Component {
        id: iconGallery
        Grid {
            padding: 16
            columns: 7
            spacing: 14
            Repeater {
                model: ["announcement", "arrow-left", "check", "chevron-right", "close", "connect", "crown",
                        "external-link", "eye", "eye-off", "globe", "image-up", "language", "lock", "logout",
                        "menu", "moon", "pin", "plus", "refresh-cw", "reward", "shuffle", "store", "sun",
                        "ticket", "user"]
                delegate: Column {
                    spacing: 2
                    width: 52
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 26
                        height: 26
                        source: "qrc:/icons/" + modelData + ".svg"
                        tint: index % 3 === 1 ? Theme.accentColor : Theme.iconColor
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData
                        color: Theme.mutedTextColor
                        font.pixelSize: 9
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    Component {
        id: overlayScene
        Item {
            Column {
                x: 16
                y: 16
                spacing: 10
                Repeater {
                    model: 5
                    Rectangle {
                        width: 448
                        height: 46
                        radius: Theme.menuItemRadius
                        color: Theme.surfaceColor
                        border.color: Theme.dividerColor
                        Text {
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Plan row " + (index + 1)
                            color: Theme.textColor
                            font.pixelSize: Theme.bodyFontSize
                        }
                    }
                }
            }
            PageLoadingOverlay {
                active: true
                coverWindow: false
            }
        }
    }

    Component {
        id: flashScene
        Item {
            property alias success: successFlash
            property alias failure: failureFlash
            Item {
                width: parent.width
                height: 150
                FlashMessage {
                    id: successFlash
                    anchors.horizontalCenter: parent.horizontalCenter
                    z: 80
                }
            }
            Item {
                y: 150
                width: 360
                height: 150
                anchors.horizontalCenter: parent.horizontalCenter
                FlashMessage {
                    id: failureFlash
                    anchors.horizontalCenter: parent.horizontalCenter
                    z: 80
                }
            }
        }
    }

    Component {
        id: fakeTarget
        QtObject {
            property real originY: 0
            property real contentY: 0
            property bool dragging: false
            property int boundsBehavior: 0
        }
    }

    Component {
        id: pullScene
        Item {
            property QtObject half: fakeTarget.createObject(this)
            property QtObject full: fakeTarget.createObject(this)
            Item {
                width: parent.width / 2
                height: parent.height
                PullToRefresh { targetFlickable: half }
            }
            Item {
                x: parent.width / 2
                width: parent.width / 2
                height: parent.height
                PullToRefresh { targetFlickable: full }
            }
        }
    }
}
