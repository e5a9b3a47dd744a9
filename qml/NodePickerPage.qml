import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import appclient
import "ListTab.js" as ListTab

// The full-page route choice for one plan: the Auto row, then one row per country cluster. It only
// draws and reports clicks; the connection page decides what a click does.
Item {
    id: nodePicker

    property bool open: false
    property int subscriptionIndex: -1
    property string subscriptionUrl: ""
    property string subscriptionTier: ""
    property var nodes: []
    readonly property bool freeTier: subscriptionTier === "free"
    // The plan had more nodes than the app keeps: the rows come from the first ones. Set with the nodes.
    property bool nodesCut: false

    // The route marked in use: only while the service runs this plan.
    readonly property bool planActive: service.isConnected && service.selectedSubscription === subscriptionUrl
    readonly property bool autoActive: planActive && service.autoRoute
    readonly property string activeCluster: planActive
                                            ? subscribeHandler.clusterForTag(subscriptionIndex, service.selectedProxy) : ""

    function clusterActive(name) {
        return planActive && !service.autoRoute && activeCluster === name
    }

    signal backClicked()
    signal autoRowClicked()
    signal clusterRowClicked(string name, bool routeEnabled)

    // First child: it leads the picker's Tab chain.
    ModalFocus { open: nodePicker.open }

    // The picker holds the keyboard while open, so Escape here goes back, as the back button does.
    Keys.onEscapePressed: if (open) backClicked()

    opacity: open ? 1 : 0
    x: open ? 0 : width * 0.08
    visible: opacity > 0

    Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    Behavior on x { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }

    // Takes every press the rows do not, also while fading out, so nothing beneath reacts.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.contentBackgroundColor
    }

    // Only an open picker takes input: a closing one ignores clicks.
    Item {
        anchors.fill: parent
        enabled: nodePicker.open

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 12

                Button {
                    id: backButton
                    objectName: "nodePickerBackButton"
                    Layout.preferredWidth: 46
                    Layout.preferredHeight: 46
                    flat: true
                    padding: 0
                    hoverEnabled: true
                    onClicked: nodePicker.backClicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()

                    HoverHandler { cursorShape: Qt.PointingHandCursor }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: backButton.down || backButton.hovered ? Theme.hoverBackgroundColor : "transparent"
                        FocusRing { control: backButton; cornerRadius: Theme.menuItemRadius }
                    }
                    contentItem: Item {
                        AppIcon {
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            source: "qrc:/icons/arrow-left.svg"
                            tint: Theme.iconColor
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: Translations.t("choose_country")
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: 28
                    font.weight: Theme.emphasisFontWeight
                    elide: Text.ElideRight
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            CutNote {
                objectName: "nodesCutNotice"
                Layout.fillWidth: true
                visible: nodePicker.nodesCut
                text: Translations.t("nodes_cut_notice").arg(subscribeHandler.nodeLimit)
            }

            ListView {
                id: nodePickerList
                objectName: "nodePickerList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 4
                // Rows are reached by Tab: no current row, and a model that updates rows in place, so a plan
                // refresh leaves the keyboard focus on the route it was on.
                currentIndex: -1
                model: KeyedRows {
                    rows: nodePicker.nodes
                    keyField: "name"
                }
                keyNavigationEnabled: false

                header: Item {
                    width: nodePickerList.width
                    height: Theme.menuItemHeight + nodePickerList.spacing

                    PickerRow {
                        id: autoRouteRow
                        objectName: "autoRouteRow"
                        width: parent.width
                        active: nodePicker.autoActive
                        onClicked: nodePicker.autoRowClicked()

                        AppIcon {
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            source: "qrc:/icons/shuffle.svg"
                            tint: Theme.accentColor
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "autoRouteTitle"
                                Layout.fillWidth: true
                                text: Translations.t(nodePicker.freeTier ? "auto_free_route" : "auto_route")
                                textFormat: Text.PlainText
                                color: autoRouteRow.active ? Theme.accentColor : Theme.textColor
                                font.pixelSize: 15
                                font.weight: Theme.emphasisFontWeight
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Translations.t("auto_route_subtitle")
                                textFormat: Text.PlainText
                                color: Theme.mutedTextColor
                                font.pixelSize: Theme.metaFontSize
                                elide: Text.ElideRight
                            }
                        }
                    }
                }

                delegate: PickerRow {
                    id: nodePickerRow
                    required property int index
                    required property var entry
                    readonly property string clusterName: entry && entry.name !== undefined ? String(entry.name) : ""
                    readonly property bool routeEnabled: !entry || entry.enabled !== false
                    readonly property string displayName: subscribeHandler.clusterDisplayName(clusterName, Translations.currentLanguage)

                    objectName: "nodePickerRow_" + clusterName
                    width: nodePickerList.width
                    active: nodePicker.clusterActive(clusterName)
                    contentOpacity: routeEnabled ? 1.0 : 0.46
                    trailingSource: routeEnabled ? "qrc:/icons/chevron-right.svg" : "qrc:/icons/lock.svg"
                    trailingTint: routeEnabled ? Theme.mutedTextColor : Theme.iconDisabledColor
                    accessibleName: nameText.text
                    onClicked: nodePicker.clusterRowClicked(clusterName, routeEnabled)
                    Keys.onTabPressed: ListTab.tabFrom(nodePickerList, nodePickerRow, true)
                    Keys.onBacktabPressed: ListTab.tabFrom(nodePickerList, nodePickerRow, false)

                    ClusterFlag {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        source: subscribeHandler.clusterFlagIconPath(nodePickerRow.clusterName)
                        flagWidth: 22
                        flagHeight: 16
                        decodeSize: Qt.size(88, 66)
                        globeTint: !nodePickerRow.routeEnabled ? Theme.iconDisabledColor
                                 : nodePickerRow.active ? Theme.accentColor : Theme.iconColor
                    }
                    Text {
                        id: nameText
                        objectName: "nodePickerRowName"
                        Layout.fillWidth: true
                        text: nodePickerRow.displayName !== "" ? nodePickerRow.displayName : Translations.t("node")
                        textFormat: Text.PlainText
                        color: !nodePickerRow.routeEnabled ? Theme.subtleTextColor
                             : nodePickerRow.active ? Theme.accentColor : Theme.textColor
                        font.pixelSize: 15
                        font.weight: nodePickerRow.active ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }

    component PickerRow: Rectangle {
        id: row

        default property alias content: rowContent.data
        property bool active: false
        property real contentOpacity: 1.0
        property string trailingSource: "qrc:/icons/chevron-right.svg"
        property color trailingTint: Theme.mutedTextColor
        property string accessibleName: ""
        readonly property alias hovered: rowArea.containsMouse

        signal clicked()

        height: Theme.menuItemHeight
        radius: Theme.menuItemRadius
        color: active ? Theme.activeBackgroundColor : rowArea.containsMouse ? Theme.hoverBackgroundColor : "transparent"
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName

        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        Keys.onSpacePressed: clicked()

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 14
            opacity: row.contentOpacity

            RowLayout {
                id: rowContent
                Layout.fillWidth: true
                spacing: 14
            }
            AppIcon {
                objectName: "pickerRowCheck"
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                visible: row.active
                source: "qrc:/icons/check.svg"
                tint: Theme.accentColor
            }
            AppIcon {
                objectName: "pickerRowTrailing"
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                visible: !row.active
                source: row.trailingSource
                tint: row.trailingTint
            }
        }

        MouseArea {
            id: rowArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.clicked()
        }

        FocusRing {
            cornerRadius: row.radius
        }
    }
}
