import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The side menu: logo, account card with tier and expiry, traffic of the current plan, the seven
// sections, the appearance switch and sign-in or sign-out. It never navigates itself; every action
// is a signal that the main view handles.
Item {
    id: menuPage

    property bool isLoggedIn: false
    property string userEmail: ""
    property int currentSection: 0
    // Copy of plan 0's record, refreshed on every change of the plan list.
    property var currentSubscription: ({})
    // The moment the days-until-reset count is taken from: the plan refresh and every opening of the
    // menu take it anew, so a menu left alive for days does not show a stale count.
    property double clockNow: Date.now()

    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property bool isDarkMode: Theme.darkMode
    readonly property int metaFontSize: Theme.metaFontSize
    readonly property int bodyFontSize: Theme.bodyFontSize
    readonly property int emphasisFontSize: Theme.emphasisFontSize
    readonly property int sectionFontSize: Theme.sectionFontSize
    readonly property int menuItemHeight: Theme.menuItemHeight
    readonly property int avatarSize: isMobile ? 58 : 56
    readonly property color accentColor: Theme.accentColor
    readonly property color activeBackgroundColor: Theme.activeBackgroundColor
    readonly property color hoverBackgroundColor: Theme.hoverBackgroundColor

    readonly property string expiryDateTime: formatDate(subscriptionNumber("expire_time"))
    readonly property var expiryParts: expiryDateTime.split(" ")
    readonly property bool canResetTraffic: isLoggedIn && currentSubscription.can_reset_traffic === true

    signal sectionSelected(int index)
    signal themeToggleRequested()
    signal loginRequested()
    signal logoutRequested()
    signal closeRequested()
    signal aboutRequested()

    function syncCurrentSubscription() {
        const record = subscribeHandler.subscriptionCount > 0 ? subscribeHandler.getSubscription(0) : null
        currentSubscription = record ? Object.assign({}, record) : ({})
        clockNow = Date.now()
    }

    // A field of the snapshot as a number; missing or unreadable values count as 0.
    function subscriptionNumber(name) {
        const value = Number(currentSubscription[name])
        return isFinite(value) ? value : 0
    }

    // ---- shared page functions ----

    function currentTierKey() {
        return subscribeHandler.currentTier
    }

    function padDatePart(value) {
        return value < 10 ? "0" + value : String(value)
    }

    // Plan times are shown as wall-clock time in UTC+8 whatever the machine's time zone.
    function formatDate(timestamp) {
        const ms = Number(timestamp)
        if (!isFinite(ms) || ms <= 0)
            return ""
        const d = new Date(ms + 28800000)
        return d.getUTCFullYear() + "-" + padDatePart(d.getUTCMonth() + 1) + "-" + padDatePart(d.getUTCDate())
                + " " + padDatePart(d.getUTCHours()) + ":" + padDatePart(d.getUTCMinutes()) + " UTC+8"
    }

    function menuItemBackground(isActive, isHovered, isDown) {
        if (isActive)
            return activeBackgroundColor
        return isDown || isHovered ? hoverBackgroundColor : "transparent"
    }

    function menuItemTitleColor(isActive) {
        return isActive ? Theme.accentColor : Theme.textColor
    }

    function menuItemIconColor(isActive) {
        return isActive ? Theme.accentColor : Theme.iconColor
    }

    function disabledMenuItemBackground() {
        return "transparent"
    }

    function disabledMenuItemTitleColor() {
        return Theme.subtleTextColor
    }

    function disabledMenuItemIconColor() {
        return Theme.iconDisabledColor
    }

    // ---- traffic ----

    function resetDaysRemaining() {
        const resetTime = subscriptionNumber("reset_time")
        if (resetTime <= 0)
            return -1
        return Math.max(0, Math.ceil((resetTime - clockNow) / 86400000))
    }

    function resetDaysText() {
        const days = resetDaysRemaining()
        return days < 0 ? "" : Translations.t("next_reset_days_value").arg(days)
    }

    function trafficTotalBytes() {
        return Math.max(0, subscriptionNumber("traffic"))
    }

    function trafficUsedBytes() {
        return Math.max(0, subscriptionNumber("download")) + Math.max(0, subscriptionNumber("upload"))
    }

    function trafficRemainingBytes() {
        return Math.max(0, trafficTotalBytes() - trafficUsedBytes())
    }

    function hasTrafficUsageData() {
        return isLoggedIn && subscribeHandler.subscriptionCount > 0 && trafficTotalBytes() > 0
    }

    function trafficUsageRatio() {
        const total = trafficTotalBytes()
        return total <= 0 ? 0 : Math.min(1, trafficUsedBytes() / total)
    }

    function trafficProgressColor() {
        const ratio = trafficUsageRatio()
        if (ratio < 0.6)
            return Theme.accentColor
        if (ratio < 0.82)
            return "#d97757"
        if (ratio < 0.94)
            return "#c15c4a"
        return "#a9473a"
    }

    function trafficTrackColor() {
        return Theme.darkMode ? Theme.activeBackgroundColor : "#c9d8e8"
    }

    function formatTrafficBytes(bytes, zeroAsGb) {
        const number = Number(bytes)
        let value = isFinite(number) ? Math.max(0, number) : 0
        if (value === 0 && zeroAsGb === true)
            return "0 GB"
        const units = ["B", "KB", "MB", "GB", "TB"]
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        const decimals = value >= 100 || unit === 0 ? 0 : 1
        const scale = decimals === 0 ? 1 : 10
        return (Math.round(value * scale) / scale).toFixed(decimals) + " " + units[unit]
    }

    // floor(remaining × 100 / total) in whole numbers, so 90 % used reads 10 % left and never 9 %
    // from a rounding error of a floating-point share. Exact while total × 100 stays within the
    // integers a script number holds (about 80 TiB).
    function remainingPercent() {
        const total = trafficTotalBytes()
        const remaining = trafficRemainingBytes()
        if (total <= 0)
            return 0
        const scaled = remaining * 100
        let percent = Math.floor(scaled / total)
        if (percent * total > scaled)
            percent -= 1
        else if ((percent + 1) * total <= scaled)
            percent += 1
        return Math.max(0, Math.min(100, percent))
    }

    function trafficRemainingPercentText() {
        if (!hasTrafficUsageData())
            return ""
        let percent = remainingPercent()
        if (percent === 0 && trafficRemainingBytes() > 0)
            percent = 1
        return percent + "%"
    }

    // ---- keyboard ----

    // Keeps the control that took keyboard focus inside the visible part of the menu.
    function revealItem(item) {
        if (!item || !item.activeFocus)
            return
        const top = item.mapToItem(menuColumn, 0, 0).y
        const view = menuFlickable
        if (top < view.contentY)
            view.contentY = Math.max(0, top - 8)
        else if (top + item.height > view.contentY + view.height)
            view.contentY = Math.min(view.contentHeight - view.height, top + item.height + 8 - view.height)
    }

    Component.onCompleted: syncCurrentSubscription()

    // The host shows the menu by making its overlay visible; each opening takes the clock anew and
    // starts at the top.
    onVisibleChanged: {
        if (visible) {
            clockNow = Date.now()
            menuFlickable.contentY = 0
        }
    }

    Keys.onEscapePressed: closeRequested()

    Connections {
        target: subscribeHandler
        function onSubscriptionsChanged() { menuPage.syncCurrentSubscription() }
    }

    Flickable {
        id: menuFlickable
        objectName: "menuFlickable"
        anchors.fill: parent
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds
        contentWidth: width
        contentHeight: Math.max(height + 1, menuColumn.height)

        ColumnLayout {
            id: menuColumn
            objectName: "menuColumn"
            width: menuFlickable.width
            height: Math.max(menuFlickable.height, implicitHeight)
            // 14 on the desktop too: at the window's default height the footer, the only way to
            // About, stays in view with the fullest account and traffic cards.
            spacing: 14

            // ---- header ----
            RowLayout {
                objectName: "menuHeaderRow"
                Layout.fillWidth: true
                spacing: 12

                Button {
                    id: closeButton
                    objectName: "closeButton"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    padding: 0
                    hoverEnabled: true
                    text: Translations.t("close")
                    display: AbstractButton.IconOnly
                    onClicked: menuPage.closeRequested()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onActiveFocusChanged: menuPage.revealItem(closeButton)

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: menuPage.menuItemBackground(false, closeButton.hovered, closeButton.down)
                    }

                    contentItem: Item {
                        AppIcon {
                            anchors.centerIn: parent
                            source: "qrc:/icons/close.svg"
                            tint: menuPage.menuItemIconColor(false)
                        }
                    }

                    FocusRing {
                        cornerRadius: Theme.menuItemRadius
                        gap: -2
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: logo.height
                    Layout.alignment: Qt.AlignVCenter

                    Image {
                        id: logo
                        objectName: "menuLogo"
                        anchors.centerIn: parent
                        width: menuPage.isMobile ? 108 : 124
                        height: width * 598 / 1851
                        source: "qrc:/branding/logo.svg"
                        sourceSize.width: width * 2
                        sourceSize.height: height * 2
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        mipmap: true
                        opacity: menuPage.isDarkMode ? 0.96 : 0.9
                    }
                }

                Item {
                    Layout.preferredWidth: closeButton.width
                    Layout.preferredHeight: closeButton.height
                }
            }

            // ---- account card ----
            RowLayout {
                id: accountRow
                objectName: "accountRow"
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 10

                Rectangle {
                    id: defaultAvatar
                    objectName: "defaultAvatar"
                    Layout.preferredWidth: menuPage.avatarSize
                    Layout.preferredHeight: menuPage.avatarSize
                    Layout.alignment: Qt.AlignTop
                    radius: width / 2
                    color: Theme.activeBackgroundColor

                    AppIcon {
                        anchors.centerIn: parent
                        width: 30
                        height: 30
                        source: "qrc:/icons/user.svg"
                        tint: Theme.accentColor
                    }

                    MouseArea {
                        objectName: "avatarTap"
                        anchors.fill: parent
                        enabled: !menuPage.isLoggedIn
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: {
                            menuPage.loginRequested()
                            menuPage.closeRequested()
                        }
                    }
                }

                Item {
                    id: profileSummaryTapArea
                    objectName: "profileSummaryTapArea"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(menuPage.avatarSize, profileSummaryRow.implicitHeight)
                    Layout.alignment: Qt.AlignVCenter

                    RowLayout {
                        id: profileSummaryRow
                        objectName: "profileSummaryRow"
                        anchors.fill: parent
                        spacing: 10

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 7

                            Text {
                                objectName: "accountNameText"
                                Layout.fillWidth: true
                                text: menuPage.isLoggedIn ? menuPage.userEmail : Translations.t("please_login")
                                textFormat: Text.PlainText
                                color: Theme.textColor
                                font.pixelSize: menuPage.isLoggedIn ? menuPage.emphasisFontSize : menuPage.bodyFontSize
                                font.weight: Theme.emphasisFontWeight
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }

                            Rectangle {
                                id: tierBadge
                                objectName: "tierBadge"
                                visible: menuPage.isLoggedIn && subscribeHandler.subscriptionCount > 0
                                         && subscribeHandler.currentTier !== ""
                                Layout.preferredHeight: 24
                                Layout.preferredWidth: tierBadgeRow.implicitWidth + 18
                                Layout.maximumWidth: parent.width
                                Layout.alignment: Qt.AlignLeft
                                radius: 12
                                color: Theme.activeBackgroundColor

                                RowLayout {
                                    id: tierBadgeRow
                                    anchors.centerIn: parent
                                    width: Math.min(implicitWidth, tierBadge.width - 18)
                                    spacing: 5

                                    AppIcon {
                                        objectName: "tierCrown"
                                        visible: menuPage.currentTierKey() !== "free"
                                        Layout.preferredWidth: 14
                                        Layout.preferredHeight: 14
                                        source: "qrc:/icons/crown.svg"
                                        tint: Theme.accentColor
                                    }

                                    Text {
                                        objectName: "tierLabel"
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 0
                                        text: Translations.t("subscription_tier_" + subscribeHandler.currentTier)
                                        textFormat: Text.PlainText
                                        color: Theme.accentColor
                                        font.pixelSize: menuPage.metaFontSize
                                        font.weight: Theme.emphasisFontWeight
                                        elide: Text.ElideRight
                                    }
                                }
                            }

                            Text {
                                objectName: "loginHintText"
                                visible: !menuPage.isLoggedIn
                                Layout.fillWidth: true
                                text: Translations.t("click_to_login")
                                color: Theme.mutedTextColor
                                font.pixelSize: menuPage.bodyFontSize - 1
                                font.weight: Theme.bodyFontWeight
                                wrapMode: Text.WordWrap
                            }
                        }

                        ColumnLayout {
                            objectName: "expiryColumn"
                            visible: menuPage.isLoggedIn
                            Layout.preferredWidth: menuPage.isMobile ? 92 : 96
                            Layout.minimumWidth: menuPage.isMobile ? 92 : 96
                            Layout.maximumWidth: menuPage.isMobile ? 92 : 96
                            Layout.alignment: Qt.AlignTop | Qt.AlignRight
                            spacing: 2

                            Text {
                                objectName: "expiryLabel"
                                Layout.fillWidth: true
                                text: Translations.t("expires")
                                color: Theme.mutedTextColor
                                font.pixelSize: menuPage.bodyFontSize
                                font.weight: Theme.emphasisFontWeight
                                horizontalAlignment: Text.AlignRight
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }

                            Text {
                                objectName: "expiryDateText"
                                Layout.fillWidth: true
                                // "No valid subscription" only once the panel has answered so.
                                text: menuPage.expiryDateTime !== "" ? menuPage.expiryParts[0]
                                      : subscribeHandler.subscriptionCount > 0 ? Translations.t("subscription_no_expiry_limit")
                                      : subscribeHandler.planListFailed ? Translations.t("subscription_load_failed")
                                      : subscribeHandler.hasFetchedNodes ? Translations.t("no_valid_subscription")
                                      : Translations.t("loading")
                                color: Theme.textColor
                                font.pixelSize: menuPage.metaFontSize
                                font.weight: Theme.emphasisFontWeight
                                horizontalAlignment: Text.AlignRight
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }

                            Text {
                                objectName: "expiryTimeText"
                                visible: menuPage.expiryDateTime !== ""
                                Layout.fillWidth: true
                                text: menuPage.expiryParts.length >= 3
                                      ? menuPage.expiryParts[1] + " " + menuPage.expiryParts[2] : ""
                                color: Theme.textColor
                                font.pixelSize: menuPage.metaFontSize
                                font.weight: Theme.emphasisFontWeight
                                horizontalAlignment: Text.AlignRight
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                    }

                    MouseArea {
                        objectName: "profileSummaryTap"
                        anchors.fill: parent
                        z: 1
                        enabled: !menuPage.isLoggedIn
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: {
                            menuPage.loginRequested()
                            menuPage.closeRequested()
                        }
                    }
                }
            }

            // ---- traffic summary ----
            Rectangle {
                id: trafficSummaryCard
                objectName: "trafficSummaryCard"
                visible: menuPage.hasTrafficUsageData() || menuPage.canResetTraffic
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: trafficColumn.implicitHeight + 24
                radius: Theme.menuItemRadius
                color: Theme.hoverBackgroundColor

                ColumnLayout {
                    id: trafficColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6

                        Text {
                            objectName: "trafficUsageLabel"
                            visible: menuPage.hasTrafficUsageData()
                            Layout.alignment: Qt.AlignVCenter
                            text: Translations.t("traffic_usage")
                            color: Theme.textColor
                            font.pixelSize: menuPage.metaFontSize
                            font.weight: Theme.emphasisFontWeight
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            lineHeight: 1.1
                        }

                        Text {
                            objectName: "trafficFiguresText"
                            visible: menuPage.hasTrafficUsageData()
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.alignment: Qt.AlignVCenter
                            text: menuPage.formatTrafficBytes(menuPage.trafficUsedBytes(), true) + " / "
                                  + menuPage.formatTrafficBytes(menuPage.trafficTotalBytes(), true)
                            color: Theme.accentColor
                            font.pixelSize: menuPage.bodyFontSize
                            font.weight: Theme.emphasisFontWeight
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            lineHeight: 1.1
                        }

                        Button {
                            id: resetTrafficButton
                            objectName: "resetTrafficButton"
                            visible: menuPage.canResetTraffic
                            Layout.preferredHeight: 38
                            Layout.preferredWidth: Math.max(78, 16 + 6 + resetTrafficLabel.implicitWidth
                                                                + leftPadding + rightPadding + 4)
                            Layout.alignment: Qt.AlignVCenter
                            leftPadding: 10
                            rightPadding: 10
                            hoverEnabled: visible
                            text: Translations.t("reset_traffic")
                            onClicked: {
                                menuPage.sectionSelected(1)
                                menuPage.closeRequested()
                            }
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onActiveFocusChanged: menuPage.revealItem(resetTrafficButton)

                            HoverHandler {
                                enabled: resetTrafficButton.visible
                                cursorShape: Qt.PointingHandCursor
                            }

                            background: Rectangle {
                                radius: Theme.menuItemRadius
                                color: "transparent"
                                border.width: 1
                                border.color: Theme.hairlineColor

                                Rectangle {
                                    anchors.fill: parent
                                    anchors.margins: 1
                                    radius: Math.max(0, parent.radius - 1)
                                    color: Theme.activeBackgroundColor
                                    opacity: resetTrafficButton.down ? 0.92 : resetTrafficButton.hovered ? 0.62 : 0

                                    Behavior on opacity {
                                        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                                    }
                                }
                            }

                            contentItem: RowLayout {
                                spacing: 6

                                AppIcon {
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 16
                                    Layout.alignment: Qt.AlignVCenter
                                    source: "qrc:/icons/refresh-cw.svg"
                                    tint: Theme.iconColor
                                }

                                Text {
                                    id: resetTrafficLabel
                                    Layout.alignment: Qt.AlignVCenter
                                    text: resetTrafficButton.text
                                    color: Theme.textColor
                                    font.pixelSize: menuPage.metaFontSize
                                    font.weight: Theme.emphasisFontWeight
                                    horizontalAlignment: Text.AlignLeft
                                }
                            }

                            FocusRing {
                                cornerRadius: Theme.menuItemRadius
                                gap: -2
                            }
                        }
                    }

                    Rectangle {
                        id: trafficTrack
                        objectName: "trafficTrack"
                        visible: menuPage.hasTrafficUsageData()
                        Layout.fillWidth: true
                        Layout.preferredHeight: 6
                        radius: 3
                        clip: true
                        color: menuPage.trafficTrackColor()

                        Rectangle {
                            objectName: "trafficFill"
                            anchors.left: parent.left
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            width: parent.width * menuPage.trafficUsageRatio()
                            visible: width > 0
                            radius: 3
                            color: menuPage.trafficProgressColor()

                            Behavior on color {
                                ColorAnimation { duration: 160; easing.type: Easing.OutCubic }
                            }
                        }
                    }

                    RowLayout {
                        visible: menuPage.hasTrafficUsageData()
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            objectName: "trafficRemainingText"
                            Layout.minimumWidth: 0
                            text: Translations.t("traffic_remaining_percent").arg(menuPage.trafficRemainingPercentText())
                            color: Theme.mutedTextColor
                            font.pixelSize: menuPage.metaFontSize
                            font.weight: Theme.emphasisFontWeight
                            elide: Text.ElideRight
                        }

                        Item {
                            Layout.fillWidth: true
                        }

                        Text {
                            objectName: "resetDaysText"
                            visible: text !== ""
                            Layout.minimumWidth: 0
                            text: menuPage.resetDaysText()
                            color: Theme.mutedTextColor
                            font.pixelSize: menuPage.metaFontSize
                            font.weight: Theme.emphasisFontWeight
                            horizontalAlignment: Text.AlignRight
                            elide: Text.ElideRight
                        }
                    }
                }
            }

            Rectangle {
                objectName: "menuDivider"
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            // ---- sections, appearance, footer ----
            ColumnLayout {
                objectName: "menuEntries"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 4

                Repeater {
                    model: [
                        { name: "connectButton", icon: "qrc:/icons/connect.svg", key: "connect", lockable: false },
                        { name: "storeButton", icon: "qrc:/icons/store.svg", key: "store", lockable: true },
                        { name: "ticketButton", icon: "qrc:/icons/ticket.svg", key: "tickets", lockable: true },
                        { name: "rewardButton", icon: "qrc:/icons/reward.svg", key: "rewards", lockable: false },
                        { name: "languageButton", icon: "qrc:/icons/language.svg", key: "language", lockable: false },
                        { name: "announcementButton", icon: "qrc:/icons/announcement.svg", key: "announcement", lockable: true },
                        { name: "officialSiteButton", icon: "qrc:/icons/external-link.svg", key: "official_site_nav", lockable: false }
                    ]

                    MenuEntry {
                        required property var modelData
                        required property int index

                        objectName: modelData.name
                        iconSource: modelData.icon
                        text: Translations.t(modelData.key)
                        locked: modelData.lockable && !menuPage.isLoggedIn
                        current: menuPage.currentSection === index
                        // The globe keeps its resting colour, also on the current entry.
                        iconTint: locked ? menuPage.disabledMenuItemIconColor()
                                         : menuPage.menuItemIconColor(index !== 4 && current)
                        showLock: modelData.lockable
                        onClicked: {
                            menuPage.sectionSelected(index)
                            menuPage.closeRequested()
                        }
                    }
                }

                MenuEntry {
                    id: themeButton
                    objectName: "themeButton"
                    iconSource: menuPage.isDarkMode ? "qrc:/icons/moon.svg" : "qrc:/icons/sun.svg"
                    text: Translations.t("appearance")
                    showSwitch: true
                    onClicked: menuPage.themeToggleRequested()
                }

                Item {
                    objectName: "footerSpacer"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: menuPage.isMobile ? 8 : 12
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    MenuEntry {
                        id: logoutButton
                        objectName: "logoutButton"
                        iconSource: "qrc:/icons/logout.svg"
                        text: menuPage.isLoggedIn ? Translations.t("logout") : Translations.t("click_to_login")
                        onClicked: {
                            if (menuPage.isLoggedIn)
                                menuPage.logoutRequested()
                            else
                                menuPage.loginRequested()
                            menuPage.closeRequested()
                        }
                    }

                    Text {
                        id: versionLabel
                        objectName: "versionLabel"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        text: "v" + appInfo.version
                        textFormat: Text.PlainText
                        color: versionTap.containsMouse || activeFocus ? Theme.accentColor : Theme.mutedTextColor
                        font.pixelSize: Theme.metaFontSize
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Keys.onReturnPressed: menuPage.aboutRequested()
                        Keys.onEnterPressed: menuPage.aboutRequested()
                        Keys.onSpacePressed: menuPage.aboutRequested()
                        onActiveFocusChanged: menuPage.revealItem(versionLabel)

                        MouseArea {
                            id: versionTap
                            objectName: "versionTap"
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: menuPage.aboutRequested()
                        }

                        FocusRing {
                            cornerRadius: 4
                        }
                    }
                }
            }
        }
    }

    // One row of the entry list: section entries, the appearance switch and sign-in or sign-out.
    component MenuEntry: Button {
        id: entry

        property string iconSource: ""
        property bool current: false
        property bool locked: false
        property bool showLock: false
        property bool showSwitch: false
        property color iconTint: menuPage.menuItemIconColor(false)

        Layout.fillWidth: true
        Layout.preferredHeight: menuPage.menuItemHeight
        leftPadding: 14
        rightPadding: 14
        enabled: !locked
        hoverEnabled: !locked
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onActiveFocusChanged: menuPage.revealItem(entry)

        HoverHandler {
            cursorShape: entry.locked ? Qt.ArrowCursor : Qt.PointingHandCursor
        }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: entry.locked ? menuPage.disabledMenuItemBackground()
                                : menuPage.menuItemBackground(entry.current, entry.hovered, entry.down)
        }

        contentItem: RowLayout {
            spacing: 14

            AppIcon {
                objectName: "entryIcon"
                Layout.alignment: Qt.AlignVCenter
                source: entry.iconSource
                tint: entry.iconTint
            }

            Text {
                objectName: "entryTitle"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: entry.text
                color: entry.locked ? menuPage.disabledMenuItemTitleColor() : menuPage.menuItemTitleColor(entry.current)
                font.pixelSize: menuPage.sectionFontSize
                font.weight: entry.current && !entry.locked ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }

            AppIcon {
                objectName: "entryLock"
                visible: entry.showLock && !menuPage.isLoggedIn
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Layout.alignment: Qt.AlignVCenter
                source: "qrc:/icons/lock.svg"
                tint: menuPage.disabledMenuItemIconColor()
            }

            Rectangle {
                objectName: "themeSwitchTrack"
                visible: entry.showSwitch
                Layout.preferredWidth: 44
                Layout.preferredHeight: 26
                Layout.alignment: Qt.AlignVCenter
                radius: 13
                color: menuPage.isDarkMode ? menuPage.accentColor : "#dce4ef"

                Rectangle {
                    objectName: "themeSwitchKnob"
                    y: 3
                    x: menuPage.isDarkMode ? 21 : 3
                    width: 20
                    height: 20
                    radius: 10
                    color: "white"

                    Behavior on x {
                        NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
                    }
                }
            }
        }

        // Inside the entry: the menu clips at its edges, where the entries end.
        FocusRing {
            cornerRadius: Theme.menuItemRadius
            gap: -2
        }
    }
}
