import QtQuick
import QtQuick.Window
import QtQuick.Controls as Controls
import QtQuick.Layouts
import appclient

import "SafeUrl.js" as SafeUrl
import "WindowSizing.js" as WindowSizing

Window {
    id: mainWindow
    objectName: "mainWindow"

    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property int desktopPreferredWidth: WindowSizing.preferredWidth
    readonly property int desktopPreferredHeight: WindowSizing.preferredHeight
    readonly property int desktopMinimumWidth: WindowSizing.minimumWidth
    readonly property int desktopMinimumHeight: WindowSizing.minimumHeight
    readonly property int desktopMaximumWidth: WindowSizing.maximumWidth
    readonly property int desktopMaximumHeight: WindowSizing.maximumHeight
    readonly property int mobileWidth: 400
    readonly property int mobileHeight: 760
    readonly property int unconstrainedWindowSize: 16777215
    readonly property int minimumStartupLoadingMs: 800

    // Limits follow the screen the window is on; they change when it moves to another screen.
    readonly property var desktopSizeRules: WindowSizing.desktopSizeRules(Screen.desktopAvailableWidth,
                                                                          Screen.desktopAvailableHeight,
                                                                          Screen.width, Screen.height)
    readonly property int availableScreenWidth: desktopSizeRules.availableWidth
    readonly property int availableScreenHeight: desktopSizeRules.availableHeight
    readonly property int desktopMinWidth: desktopSizeRules.minWidth
    readonly property int desktopMinHeight: desktopSizeRules.minHeight
    readonly property int desktopMaxWidth: desktopSizeRules.maxWidth
    readonly property int desktopMaxHeight: desktopSizeRules.maxHeight
    readonly property int desktopWidth: desktopSizeRules.width
    readonly property int desktopHeight: desktopSizeRules.height

    // The stored size of the Window group: read when the window completes (the settings object knows
    // its file only then), then kept in step with every save.
    property var storedDesktopWidth: 0
    property var storedDesktopHeight: 0
    readonly property int savedDesktopWidth: sanitizedWindowSize(storedDesktopWidth, desktopWidth,
                                                                 desktopMinWidth, desktopMaxWidth)
    readonly property int savedDesktopHeight: sanitizedWindowSize(storedDesktopHeight, desktopHeight,
                                                                  desktopMinHeight, desktopMaxHeight)

    // The main view with every section, made once the first frame is out.
    property Item mainContent: null
    property bool startupLoadingDelayElapsed: false
    property bool sessionInitializationRequested: false
    property bool windowSizeInitialized: false

    readonly property bool canShowStartupAnnouncement: startupLoadingDelayElapsed && versionChecker.canUseApp
                                                       && !auth.isInitializing
                                                       && !!mainContent && mainContent.canShowStartupAnnouncement
    property var activeAnnouncement: ({})
    property int lastPopupAnnouncementId: 0

    property string selectedCloseBehavior: "tray"
    property string trayMenuLanguage: Translations.currentLanguage

    width: isMobile ? mobileWidth : savedDesktopWidth
    height: isMobile ? mobileHeight : savedDesktopHeight
    minimumWidth: isMobile ? 0 : desktopMinWidth
    minimumHeight: isMobile ? 0 : desktopMinHeight
    maximumWidth: isMobile ? unconstrainedWindowSize : desktopMaxWidth
    maximumHeight: isMobile ? unconstrainedWindowSize : desktopMaxHeight
    visible: true
    title: typeof appInfo !== "undefined" && appInfo ? appInfo.name : ""
    // The content panel's colour while the main view covers the window, so the panel need not fill it again.
    color: mainContent && mainContent.visible ? Theme.contentBackgroundColor : Theme.appBackgroundColor

    function fittedWindowSize(preferred, minimum, maximum) {
        return WindowSizing.fittedWindowSize(preferred, minimum, maximum)
    }

    function sanitizedWindowSize(value, fallback, minimum, maximum) {
        return WindowSizing.sanitizedWindowSize(value, fallback, minimum, maximum)
    }

    function loadStoredWindowSize() {
        storedDesktopWidth = windowSettings.value("width", 0)
        storedDesktopHeight = windowSettings.value("height", 0)
    }

    // The disk writer saves the file; the window goes on at once.
    function saveWindowSize() {
        if (isMobile || !windowSizeInitialized)
            return
        const w = Math.round(width)
        const h = Math.round(height)
        windowSettings.setValue("width", w)
        windowSettings.setValue("height", h)
        storedDesktopWidth = w
        storedDesktopHeight = h
    }

    // Once the gate allows use and the main view that shows the outcome is there. The stored session's
    // read from the keychain loads the platform's store libraries: the first frame never waits for it.
    function initializeSessionWhenAllowed() {
        if (sessionInitializationRequested || !versionChecker.canUseApp || !mainContent)
            return
        sessionInitializationRequested = true
        auth.initializeSession()
    }

    // By address, so its documents load with the view and not with the window.
    function createMainView() {
        const view = Qt.createComponent("MainView.qml").createObject(mainWindow.contentItem, {
            "objectName": "mainContent",
            "visible": Qt.binding(function () { return versionChecker.canUseApp }),
            "enabled": Qt.binding(function () { return versionChecker.canUseApp }),
            "covered": Qt.binding(function () { return closeChoiceOverlay.opened })
        })
        view.anchors.fill = mainWindow.contentItem
        view.showMessage.connect(showMessage)
        view.messageRevised.connect(reviseMessage)
        view.announcementSelected.connect(showAnnouncementDialog)
        mainContent = view
        initializeSessionWhenAllowed()
    }

    function restoreFromSystemTray() {
        closeChoiceOverlay.close()
        mainWindow.show()
        mainWindow.visibility = Window.Windowed
        mainWindow.raise()
        mainWindow.requestActivate()
    }

    function minimizeToSystemTray() {
        closeChoiceOverlay.close()
        trayHandler.minimizeToTray()
        mainWindow.hide()
    }

    function openCloseChoiceOverlay() {
        selectedCloseBehavior = "tray"
        rememberCloseChoice.checked = false
        closeChoiceOverlay.open()
    }

    function dismissCloseChoiceOverlay() {
        closeChoiceOverlay.close()
    }

    // The gate may have closed while the overlay was open: behind it nothing may run in the tray, so
    // the close ends the program, and a "tray" picked then is not remembered.
    function applyCloseChoice() {
        const picked = selectedCloseBehavior === "exit" ? "exit" : "tray"
        const behavior = versionChecker.updateRequired ? "exit" : picked
        if (rememberCloseChoice.checked && picked === behavior)
            trayHandler.closeBehavior = behavior
        if (behavior === "exit")
            trayHandler.exitApplication()
        else
            minimizeToSystemTray()
    }

    function updateTrayMenuTranslations() {
        if (!trayHandler.available)
            return
        trayHandler.setMenuTranslations({
            "open_app": Translations.t("open_app"),
            "close_behavior": Translations.t("close_behavior"),
            "ask_every_time": Translations.t("ask_every_time"),
            "exit_application": Translations.t("exit_application"),
            "minimize_to_tray": Translations.t("minimize_to_tray")
        })
    }

    function showMessage(title, text) {
        messageDialog.messageTitle = title ? String(title) : Translations.t("notice")
        messageDialog.messageText = text === undefined || text === null ? "" : String(text)
        messageDialog.open()
    }

    // Only the very message that was sent, while it still shows, takes the new text.
    function reviseMessage(title, text, revisedText) {
        if (messageDialog.visible && messageDialog.messageTitle === title && messageDialog.messageText === text)
            messageDialog.messageText = revisedText
    }

    function announcementTitle(item, fallback) {
        if (!item || item.title === undefined || item.title === null)
            return fallback
        const title = String(item.title).trim()
        return title.length > 0 ? title : fallback
    }

    function showAnnouncementDialog(item) {
        if (!item)
            return
        activeAnnouncement = item
        announcementDialog.open()
    }

    // A count that is missing or not a number counts as an empty list.
    function hasPopupAnnouncement() {
        return Number(announcement.popupAnnouncementCount) > 0
    }

    function maybeOpenAnnouncementDialog() {
        if (!canShowStartupAnnouncement || !hasPopupAnnouncement() || announcementDialog.visible)
            return
        announcementOpenTimer.restart()
    }

    function openAnnouncementDialog() {
        if (!canShowStartupAnnouncement || !hasPopupAnnouncement())
            return
        const item = announcement.getPopupAnnouncement(0)
        if (!item || item.id === undefined || item.id === null || item.id === lastPopupAnnouncementId)
            return
        activeAnnouncement = item
        lastPopupAnnouncementId = item.id
        announcementDialog.open()
    }

    onCanShowStartupAnnouncementChanged: maybeOpenAnnouncementDialog()

    onWidthChanged: {
        if (windowSizeInitialized)
            windowSizeSaveTimer.restart()
    }
    onHeightChanged: {
        if (windowSizeInitialized)
            windowSizeSaveTimer.restart()
    }
    // The first texts go out with the start-up steps.
    onTrayMenuLanguageChanged: {
        if (windowSizeInitialized)
            updateTrayMenuTranslations()
    }

    onClosing: function (close) {
        if (!trayHandler.available) {
            close.accepted = true
            return
        }
        close.accepted = false
        if (trayHandler.exitRequested || versionChecker.updateRequired) {
            trayHandler.exitApplication()
            return
        }
        if (trayHandler.closeBehavior === "exit") {
            trayHandler.exitApplication()
            return
        }
        if (trayHandler.closeBehavior === "tray") {
            minimizeToSystemTray()
            return
        }
        openCloseChoiceOverlay()
    }

    Component.onCompleted: {
        loadStoredWindowSize()
        updateTrayMenuTranslations()
        versionChecker.checkMinimumSupportedVersion()
        initializeSessionWhenAllowed()
        windowSizeInitialized = true
    }

    // The first frame draws the start-up veil alone: the main view, which the veil covers, is loaded and
    // made once that frame is out, so a cold start shows the window at once.
    FirstFrame {
        window: mainWindow
        onSwappedChanged: mainWindow.createMainView()
    }

    StoredSettings {
        id: windowSettings
        category: "Window"
        fileName: typeof appInfo !== "undefined" && appInfo && appInfo.settingsFilePath
                  ? String(appInfo.settingsFilePath) : ""
    }

    Timer {
        id: startupLoadingTimer
        objectName: "startupLoadingTimer"
        interval: mainWindow.minimumStartupLoadingMs
        running: true
        repeat: false
        onTriggered: {
            mainWindow.startupLoadingDelayElapsed = true
            mainWindow.maybeOpenAnnouncementDialog()
        }
    }

    Timer {
        id: windowSizeSaveTimer
        objectName: "windowSizeSaveTimer"
        interval: 250
        repeat: false
        onTriggered: mainWindow.saveWindowSize()
    }

    Connections {
        target: versionChecker
        function onCanUseAppChanged() {
            mainWindow.initializeSessionWhenAllowed()
        }
    }

    Connections {
        target: announcement
        function onPopupAnnouncementsChanged() {
            mainWindow.maybeOpenAnnouncementDialog()
        }
    }

    Connections {
        target: auth
        function onIsInitializingChanged() {
            mainWindow.maybeOpenAnnouncementDialog()
        }
    }

    Timer {
        id: announcementOpenTimer
        objectName: "announcementOpenTimer"
        interval: 300
        repeat: false
        onTriggered: mainWindow.openAnnouncementDialog()
    }

    Connections {
        target: trayHandler
        function onShowWindowRequested() {
            mainWindow.restoreFromSystemTray()
        }
    }

    PageLoadingOverlay {
        id: loadingOverlay
        objectName: "loadingOverlay"
        z: 100
        backgroundColor: Theme.appBackgroundColor
        active: versionChecker.isChecking
                || (!versionChecker.checked && !versionChecker.updateRequired)
                || auth.isInitializing
                || !mainWindow.startupLoadingDelayElapsed
    }

    // Version gate: blocks everything while an update is required or the check failed.
    Item {
        id: versionBlocker
        objectName: "versionBlocker"
        anchors.fill: parent
        z: 1000
        visible: versionChecker.updateRequired

        property string downloadUrl: versionChecker.updateUrl
        readonly property bool checkFailed: versionChecker.errorMessage !== ""

        // The keyboard lands on the OK button, the screen's default.
        onVisibleChanged: {
            if (visible)
                exitButton.forceActiveFocus()
        }

        Rectangle {
            anchors.fill: parent
            color: Theme.appBackgroundColor
        }

        MouseArea {
            anchors.fill: parent
            enabled: versionBlocker.visible
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
        }

        Rectangle {
            objectName: "versionBlockerCard"
            anchors.centerIn: parent
            width: Math.min(parent.width - 36, 340)
            height: versionBlockerLayout.implicitHeight + 36
            radius: Theme.menuItemRadius
            color: Theme.elevatedSurfaceColor
            border.width: 1
            border.color: Theme.hairlineColor

            ColumnLayout {
                id: versionBlockerLayout
                anchors.fill: parent
                anchors.margins: 18
                spacing: 14

                Text {
                    objectName: "versionBlockerTitle"
                    Layout.fillWidth: true
                    text: versionBlocker.checkFailed ? Translations.t("version_check_failed_title")
                                                     : Translations.t("update_required_title")
                    color: Theme.textColor
                    font.pixelSize: Theme.emphasisFontSize
                    font.weight: Theme.emphasisFontWeight
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Text {
                    objectName: "versionBlockerMessage"
                    Layout.fillWidth: true
                    text: versionBlocker.checkFailed ? Translations.t("version_check_failed_message")
                                                     : Translations.t("update_required_message")
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    lineHeight: 1.25
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Text {
                    objectName: "versionBlockerDetails"
                    Layout.fillWidth: true
                    text: Translations.t("current_version_label") + ": " + versionChecker.currentVersion
                          + (versionChecker.minimumVersion !== ""
                             ? "\n" + Translations.t("minimum_version_label") + ": " + versionChecker.minimumVersion
                             : "")
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.captionFontSize
                    lineHeight: 1.25
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Controls.Button {
                    id: downloadButton
                    objectName: "downloadButton"
                    property bool pointerHovered: false
                    readonly property bool lit: down || pointerHovered

                    Layout.fillWidth: true
                    Layout.preferredHeight: 42
                    // Only an http(s) address with a host is offered; anything else could not be opened.
                    visible: SafeUrl.isWebUrl(versionBlocker.downloadUrl)
                    enabled: visible
                    text: Translations.t("update_download_link")
                    onClicked: SafeUrl.openExternally(versionBlocker.downloadUrl)

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                        onHoveredChanged: downloadButton.pointerHovered = hovered
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: downloadButton.down ? Theme.accentStrongColor
                                                   : downloadButton.pointerHovered ? Theme.accentColor
                                                                                   : Theme.hoverBackgroundColor
                        border.width: 1
                        border.color: downloadButton.lit ? Theme.accentColor : Theme.dividerColor
                        Behavior on color { ColorAnimation { duration: 120 } }
                        Behavior on border.color { ColorAnimation { duration: 120 } }
                    }

                    contentItem: Text {
                        text: downloadButton.text
                        color: downloadButton.lit ? (Theme.darkMode ? "#0b1322" : "white") : Theme.accentColor
                        font.pixelSize: Theme.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        Behavior on color { ColorAnimation { duration: 120 } }
                    }

                    FocusRing {
                        cornerRadius: Theme.menuItemRadius
                    }
                }

                Controls.Button {
                    id: exitButton
                    objectName: "exitButton"
                    property bool pointerHovered: false

                    Layout.fillWidth: true
                    Layout.preferredHeight: 44
                    text: Translations.t("ok")
                    onClicked: {
                        if (trayHandler.available)
                            trayHandler.exitApplication()
                        else
                            versionChecker.exitApplication()
                    }

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                        onHoveredChanged: exitButton.pointerHovered = hovered
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: exitButton.down || exitButton.pointerHovered ? Theme.accentStrongColor
                                                                            : Theme.accentColor
                        Behavior on color { ColorAnimation { duration: 120 } }
                    }

                    contentItem: Text {
                        text: exitButton.text
                        color: Theme.darkMode ? "#0b1322" : "white"
                        font.pixelSize: Theme.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }

                    FocusRing {
                        cornerRadius: Theme.menuItemRadius
                    }
                }
            }
        }
    }

    // One option row of the close-choice overlay: a ring with a dot when marked, then the label.
    component CloseChoiceOption: Controls.RadioButton {
        id: option

        Layout.fillWidth: true
        Layout.preferredHeight: 44
        hoverEnabled: true
        // The mark follows selectedCloseBehavior only; a click must not break that binding.
        checkable: false
        autoExclusive: false

        indicator: Item {
            implicitWidth: 0
            implicitHeight: 0
        }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: option.down || option.hovered ? Theme.hoverBackgroundColor : "transparent"
            Behavior on color { ColorAnimation { duration: 120 } }
        }

        contentItem: Item {
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Rectangle {
                    width: 20
                    height: 20
                    radius: 10
                    color: Theme.contentBackgroundColor
                    border.width: 2
                    border.color: option.checked ? Theme.accentColor : Theme.dividerColor

                    Rectangle {
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        radius: 5
                        visible: option.checked
                        color: Theme.accentColor
                    }
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: option.text
                    color: option.checked ? Theme.accentColor : Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: option.checked ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                }
            }
        }

        FocusRing {
            cornerRadius: Theme.menuItemRadius
        }
    }

    // Asks whether a close hides into the tray or ends the program.
    Controls.Popup {
        id: closeChoiceOverlay
        objectName: "closeChoiceOverlay"
        parent: Controls.Overlay.overlay
        x: 0
        y: 0
        width: mainWindow.width
        height: mainWindow.height
        modal: true
        focus: true
        padding: 0
        closePolicy: Controls.Popup.NoAutoClose
        z: 100000

        // The keyboard lands on OK, the default button; Escape does nothing here.
        onOpened: closeChoiceOkButton.forceActiveFocus()

        ModalFocus { popup: closeChoiceOverlay }

        background: Rectangle {
            color: Theme.appBackgroundColor
        }

        contentItem: Item {
            Keys.onReturnPressed: mainWindow.applyCloseChoice()
            Keys.onEnterPressed: mainWindow.applyCloseChoice()

            MouseArea {
                anchors.fill: parent
                enabled: closeChoiceOverlay.visible
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                preventStealing: true
            }

            Rectangle {
                objectName: "closeChoiceCard"
                anchors.centerIn: parent
                width: Math.min(parent.width - 36, 344)
                height: closeChoiceLayout.implicitHeight + 36
                radius: Theme.menuItemRadius
                color: Theme.elevatedSurfaceColor
                border.width: 1
                border.color: Theme.hairlineColor

                ColumnLayout {
                    id: closeChoiceLayout
                    anchors.fill: parent
                    anchors.margins: 18
                    spacing: 14

                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.max(36, closeChoiceTitle.implicitHeight)

                        Text {
                            id: closeChoiceTitle
                            anchors.centerIn: parent
                            width: parent.width - 80
                            text: Translations.t("close_behavior")
                            color: Theme.textColor
                            font.pixelSize: Theme.emphasisFontSize
                            font.weight: Theme.emphasisFontWeight
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                        }

                        CloseButton {
                            id: closeChoiceDismissButton
                            objectName: "closeChoiceDismissButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 36
                            height: 36
                            iconSize: 18
                            onClicked: mainWindow.dismissCloseChoiceOverlay()
                        }
                    }

                    CloseChoiceOption {
                        id: minimizeToTrayOption
                        objectName: "minimizeToTrayOption"
                        text: Translations.t("minimize_to_tray")
                        checked: mainWindow.selectedCloseBehavior === "tray"
                        onClicked: mainWindow.selectedCloseBehavior = "tray"
                    }

                    CloseChoiceOption {
                        id: exitAppOption
                        objectName: "exitAppOption"
                        text: Translations.t("exit_application")
                        checked: mainWindow.selectedCloseBehavior === "exit"
                        onClicked: mainWindow.selectedCloseBehavior = "exit"
                    }

                    Controls.CheckBox {
                        id: rememberCloseChoice
                        objectName: "rememberCloseChoice"
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        hoverEnabled: true
                        text: Translations.t("remember_close_choice")

                        indicator: Rectangle {
                            implicitWidth: 20
                            implicitHeight: 20
                            x: 18
                            y: (rememberCloseChoice.height - height) / 2
                            radius: 5
                            color: rememberCloseChoice.checked ? Theme.accentColor : Theme.contentBackgroundColor
                            border.width: 1
                            border.color: rememberCloseChoice.checked ? Theme.accentColor : Theme.dividerColor

                            AppIcon {
                                anchors.centerIn: parent
                                width: 14
                                height: 14
                                visible: rememberCloseChoice.checked
                                source: "qrc:/icons/check.svg"
                                tint: Theme.darkMode ? "#0b1322" : "white"
                            }
                        }

                        contentItem: Text {
                            leftPadding: rememberCloseChoice.indicator.implicitWidth + 22
                            text: rememberCloseChoice.text
                            color: Theme.mutedTextColor
                            font.pixelSize: Theme.bodyFontSize
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.WordWrap
                        }

                        FocusRing {
                            cornerRadius: Theme.menuItemRadius
                        }
                    }

                    Controls.Button {
                        id: closeChoiceOkButton
                        objectName: "closeChoiceOkButton"
                        property bool pointerHovered: false

                        Layout.fillWidth: true
                        Layout.preferredHeight: 44
                        hoverEnabled: true
                        text: Translations.t("ok")
                        onClicked: mainWindow.applyCloseChoice()

                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                            onHoveredChanged: closeChoiceOkButton.pointerHovered = hovered
                        }

                        background: Rectangle {
                            radius: Theme.menuItemRadius
                            color: closeChoiceOkButton.down || closeChoiceOkButton.pointerHovered
                                   ? Theme.accentStrongColor : Theme.accentColor
                            Behavior on color { ColorAnimation { duration: 120 } }
                        }

                        contentItem: Text {
                            text: closeChoiceOkButton.text
                            color: Theme.darkMode ? "#0b1322" : "white"
                            font.pixelSize: Theme.bodyFontSize
                            font.weight: Theme.emphasisFontWeight
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }

                        FocusRing {
                            cornerRadius: Theme.menuItemRadius
                        }
                    }
                }
            }
        }
    }

    // The × of the overlay and the dialogs: a real button, in the Tab order, 40 x 40 unless sized.
    component CloseButton: Controls.Button {
        id: closeButton

        property int iconSize: 22

        implicitWidth: 40
        implicitHeight: 40
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        Layout.alignment: Qt.AlignVCenter
        padding: 0
        hoverEnabled: true
        Accessible.name: Translations.t("close")

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: closeButton.down ? Theme.activeBackgroundColor
                                    : closeButton.hovered ? Theme.hoverBackgroundColor : "transparent"
            Behavior on color { ColorAnimation { duration: 120 } }
        }

        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                width: closeButton.iconSize
                height: closeButton.iconSize
                source: "qrc:/icons/close.svg"
                tint: Theme.iconColor
            }
        }

        FocusRing {
            cornerRadius: Theme.menuItemRadius
        }
    }

    Controls.Dialog {
        id: messageDialog
        objectName: "messageDialog"

        property string messageTitle: Translations.t("notice")
        property string messageText: ""

        modal: true
        anchors.centerIn: parent
        width: Math.min(mainWindow.width - 36, 340)
        padding: 0
        implicitHeight: messageLayout.implicitHeight
        onOpened: messageOkButton.forceActiveFocus()
        closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutside
        // Escape reaches a popup only while it holds the focus.
        focus: true
        header: null
        footer: null
        Controls.Overlay.modal: Theme.modalLayer

        ModalFocus { popup: messageDialog }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: Theme.elevatedSurfaceColor
            border.width: 1
            border.color: Theme.hairlineColor
        }

        contentItem: ColumnLayout {
            id: messageLayout
            spacing: 0
            // OK is the default button.
            Keys.onReturnPressed: messageDialog.close()
            Keys.onEnterPressed: messageDialog.close()

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 12
                Layout.topMargin: 16
                Layout.bottomMargin: 14
                spacing: 10

                Text {
                    objectName: "messageTitleText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: messageDialog.messageTitle
                    color: Theme.textColor
                    font.pixelSize: Theme.emphasisFontSize
                    font.weight: Theme.emphasisFontWeight
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                CloseButton {
                    id: messageCloseX
                    objectName: "messageCloseX"
                    onClicked: messageDialog.close()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            Text {
                objectName: "messageBodyText"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                text: messageDialog.messageText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.25
                wrapMode: Text.WordWrap
            }

            Controls.Button {
                id: messageOkButton
                objectName: "messageOkButton"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 18
                Layout.preferredHeight: 44
                hoverEnabled: true
                text: Translations.t("ok")
                onClicked: messageDialog.close()

                background: Rectangle {
                    radius: Theme.menuItemRadius
                    color: messageOkButton.down || messageOkButton.hovered ? Theme.accentStrongColor
                                                                           : Theme.accentColor
                    Behavior on color { ColorAnimation { duration: 120 } }
                }

                contentItem: Text {
                    text: messageOkButton.text
                    color: Theme.darkMode ? "#0b1322" : "white"
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                FocusRing {
                    cornerRadius: Theme.menuItemRadius
                }
            }
        }
    }

    Controls.Dialog {
        id: announcementDialog
        objectName: "announcementDialog"

        modal: true
        anchors.centerIn: parent
        width: Math.min(mainWindow.width - 36, 360)
        padding: 0
        implicitHeight: Math.min(mainWindow.height * 0.8, announcementLayout.implicitHeight)
        onOpened: announcementCloseX.forceActiveFocus()
        closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutside
        // Escape reaches a popup only while it holds the focus.
        focus: true
        header: null
        footer: null
        Controls.Overlay.modal: Theme.modalLayer

        ModalFocus { popup: announcementDialog }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: Theme.elevatedSurfaceColor
            border.width: 1
            border.color: Theme.hairlineColor
        }

        contentItem: ColumnLayout {
            id: announcementLayout
            spacing: 0
            // Closing is the dialog's only action, so it is the default.
            Keys.onReturnPressed: announcementDialog.close()
            Keys.onEnterPressed: announcementDialog.close()

            // Laid out by bindings: a wrapping title inside a row layout kept the height the layout gave
            // an earlier, shorter title once the window had been resized while the dialog was closed.
            Item {
                id: announcementHeader
                objectName: "announcementHeader"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 12
                Layout.topMargin: 16
                Layout.bottomMargin: 14
                implicitHeight: Math.max(announcementTitleText.implicitHeight, announcementCloseX.height)

                Text {
                    id: announcementTitleText
                    objectName: "announcementTitleText"
                    width: parent.width - announcementCloseX.width - 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: mainWindow.announcementTitle(mainWindow.activeAnnouncement, Translations.t("notice"))
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.emphasisFontSize
                    font.weight: Theme.emphasisFontWeight
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                CloseButton {
                    id: announcementCloseX
                    objectName: "announcementCloseX"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: announcementDialog.close()
                }
            }

            Rectangle {
                id: announcementDivider
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            Flickable {
                id: announcementFlick
                objectName: "announcementFlick"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(Math.max(96, mainWindow.height * 0.8 - announcementHeader.implicitHeight
                                                              - 16 - 14 - announcementDivider.height),
                                                 announcementContentArea.height)
                clip: true
                contentWidth: width
                contentHeight: announcementContentArea.height
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick

                Item {
                    id: announcementContentArea
                    width: announcementFlick.width
                    height: announcementContent.implicitHeight + 52

                    Text {
                        id: announcementContent
                        objectName: "announcementContent"
                        x: 20
                        y: 18
                        width: announcementContentArea.width - 40
                        // Panel markup is shown as rich text, but nothing in it may fetch a remote image;
                        // its inline pictures share one budget per announcement. linkColor reaches styled
                        // text only: the cleaner gives the links their colour.
                        text: RichText.withoutRemoteResources(mainWindow.activeAnnouncement
                                                              && mainWindow.activeAnnouncement.content
                                                              ? String(mainWindow.activeAnnouncement.content) : "",
                                                              Theme.accentColor,
                                                              "announcement-" + (mainWindow.activeAnnouncement
                                                                                 ? mainWindow.activeAnnouncement.id : ""))
                        textFormat: Text.RichText
                        // A word longer than the line breaks where it must: the notice scrolls only
                        // up and down.
                        wrapMode: Text.Wrap
                        color: Theme.mutedTextColor
                        linkColor: Theme.accentColor
                        font.pixelSize: Theme.bodyFontSize
                        lineHeight: 1.25
                        onLinkActivated: function (link) { SafeUrl.openExternally(link) }
                    }
                }
            }
        }
    }
}
