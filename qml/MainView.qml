import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// All navigation: the seven sections, the three account views in their place, the side menu over
// them, and what follows the account session.
Rectangle {
    id: mainView
    objectName: "mainView"

    property int currentSection: 0
    property string authPage: ""
    property string resetPasswordMode: "email"
    property bool showingMenu: false
    // A layer of the window lies over the whole view.
    property bool covered: false

    readonly property bool showingAuthPage: authPage !== ""
    readonly property bool menuBlockedByPayment: currentSection === 1 && storeSlot.item !== null
                                                 && storeSlot.item.paymentOverlayOpen
    readonly property bool canShowStartupAnnouncement: !menuBlockedByPayment
    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property color shellBackgroundColor: Theme.appBackgroundColor
    readonly property color contentPanelColor: Theme.contentBackgroundColor

    signal showMessage(string title, string text)
    // The message sent as `title` and `text` no longer holds: if it still shows, it says `revisedText`.
    signal messageRevised(string title, string text, string revisedText)
    signal announcementSelected(var item)

    // The content panel covers all of it: a fill here would only cost a full-window pass per frame on a
    // software renderer.
    color: "transparent"

    function requiresLogin(sectionIndex) {
        return sectionIndex === 1 || sectionIndex === 2 || sectionIndex === 5
    }

    function showLoginPage() {
        authPage = "login"
        showingMenu = false
    }

    function showRegisterPage() {
        authPage = "register"
        showingMenu = false
    }

    function showResetPasswordPage(mode) {
        resetPasswordMode = mode === "phone" ? "phone" : "email"
        authPage = "reset"
        showingMenu = false
    }

    function clearAuthPage() {
        authPage = ""
    }

    function showMenuPage() {
        showingMenu = true
    }

    function hideMenuPage() {
        showingMenu = false
    }

    function selectMenuSection(sectionIndex) {
        if (requiresLogin(sectionIndex) && !auth.isLoggedIn)
            return
        hideMenuPage()
        Qt.callLater(function () {
            mainView.currentSection = sectionIndex
            mainView.clearAuthPage()
        })
    }

    function ensureCurrentSectionLoaded() {
        if (!auth.isLoggedIn || showingAuthPage)
            return
        switch (currentSection) {
        case 0:
            subscriptionsPage.ensureSubscriptionsLoaded()
            break
        case 1:
            if (storeSlot.item)
                storeSlot.item.ensureStoreDataLoaded()
            break
        case 2:
            if (ticketSlot.item)
                ticketSlot.item.ensureTicketsLoaded()
            break
        case 5:
            if (announcementSlot.item)
                announcementSlot.item.ensureAnnouncementsLoaded()
            break
        default:
            break
        }
    }

    function requestCurrentSectionLoad() {
        Qt.callLater(ensureCurrentSectionLoaded)
    }

    // A sign-out or a lost session goes through the service: it gives a running connect, disconnect or
    // switch up, stops the tunnel, and then tells. No tunnel is left behind the sign-in page.
    property bool signOutAfterChange: false
    property bool sessionEndAfterChange: false

    Connections {
        target: service
        function onConnectionChangeFinished(change, result) {
            // "unanswered": the TUN helper did not answer the stop and was let go; its tunnel may still be
            // up. A session's end says so in its own message.
            if (change !== "end") {
                if (result === "unanswered" && !mainView.signOutAfterChange
                        && !mainView.sessionEndAfterChange)
                    mainView.showHelperUnanswered()
                return
            }
            const unanswered = result === "unanswered"
            if (mainView.signOutAfterChange) {
                mainView.signOutAfterChange = false
                mainView.finishSignOut(unanswered)
            }
            if (mainView.sessionEndAfterChange) {
                mainView.sessionEndAfterChange = false
                if (!service.isConnected && unanswered)
                    mainView.showHelperNotice(Translations.t("session_ended_title"),
                                              Translations.t("session_ended_helper_unanswered"),
                                              Translations.t("session_ended_disconnected"))
                else
                    mainView.showMessage(Translations.t("session_ended_title"),
                                         service.isConnected ? Translations.t("session_ended_still_connected")
                                                             : Translations.t("session_ended_disconnected"))
            }
        }
        // The helper such a message names has ended: the tunnel went with it, and nobody need end it.
        function onUnansweredHelperChanged() {
            const notice = mainView.helperNotice
            if (!notice || service.unansweredHelper === notice.helper)
                return
            mainView.helperNotice = null
            mainView.messageRevised(notice.title, notice.text, notice.endedText)
        }
    }

    // The last message that named a TUN helper let go while it still ran, with what it says once that
    // helper has ended.
    property var helperNotice: null

    // `text` names the helper (its %1), with the command that ends it.
    function showHelperNotice(title, text, endedText) {
        const helper = service.unansweredHelper
        if (helper === 0) {
            showMessage(title, endedText)
            return
        }
        helperNotice = { "title": title, "text": text.arg(helper), "endedText": endedText, "helper": helper }
        showMessage(title, helperNotice.text)
    }

    function showHelperUnanswered() {
        showHelperNotice(Translations.t("helper_unanswered_title"), Translations.t("helper_unanswered_message"),
                         Translations.t("helper_unanswered_ended"))
    }

    // The engine is stopped before the session ends. When it keeps running, the user stays signed in
    // and is told why: signed out, the connection page would offer no control to stop the tunnel.
    function signOut() {
        if (signOutAfterChange)
            return
        // Raised first: the service may tell the end before its call returns.
        signOutAfterChange = true
        if (!service.endSession()) {
            signOutAfterChange = false
            auth.logout()
        }
    }

    function finishSignOut(unanswered) {
        if (service.isConnected) {
            showMessage(Translations.t("logout_disconnect_failed_title"),
                        Translations.t("logout_disconnect_failed_message"))
            return
        }
        if (unanswered)
            showHelperUnanswered()
        if (auth.isLoggedIn)
            auth.logout()
    }

    // A session that ends without the user (the panel refused it) would leave the tunnel running with no
    // control to stop it: stop it as a sign-out does, and say why. A sign-out has stopped it already.
    function stopTunnelAfterSessionEnd() {
        sessionEndAfterChange = true
        if (!service.endSession())
            sessionEndAfterChange = false
    }

    function openAboutDialog() {
        aboutSlot.active = true
        aboutSlot.item.open()
    }

    function markMenuInitialized() {
        menuOverlay.initialized = true
    }

    function sectionPageActive(section) {
        return !showingAuthPage && !showingMenu && currentSection === section
    }

    Component.onCompleted: requestCurrentSectionLoad()

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (auth.isLoggedIn) {
                mainView.clearAuthPage()
                mainView.hideMenuPage()
                mainView.requestCurrentSectionLoad()
            } else {
                mainView.currentSection = 0
                mainView.hideMenuPage()
                mainView.showLoginPage()
                mainView.stopTunnelAfterSessionEnd()
            }
        }
        function onLoginSucceeded() {
            mainView.currentSection = 0
            mainView.clearAuthPage()
            mainView.hideMenuPage()
            mainView.requestCurrentSectionLoad()
        }
    }

    Connections {
        target: service
        function onConnectionLost(cause) {
            mainView.showMessage(Translations.t("connection_lost_title"),
                                 Translations.t("connection_lost_" + cause))
        }
    }

    Rectangle {
        id: contentPanel
        objectName: "contentPanel"
        anchors.fill: parent
        clip: true
        // Where the window already clears in the panel colour, filling it again is a wasted full-window pass.
        color: Window.window && Qt.colorEqual(Window.window.color, mainView.contentPanelColor)
               ? "transparent" : mainView.contentPanelColor

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: mainView.isMobile ? 12 : 12
            spacing: mainView.isMobile ? 12 : 12

            RowLayout {
                objectName: "headerRow"
                Layout.fillWidth: true
                spacing: 12

                Button {
                    id: menuButton
                    objectName: "menuButton"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    padding: 0
                    hoverEnabled: true
                    enabled: !mainView.menuBlockedByPayment
                    opacity: enabled ? 1.0 : 0.38
                    onClicked: mainView.showMenuPage()

                    HoverHandler {
                        enabled: menuButton.enabled
                        cursorShape: Qt.PointingHandCursor
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: menuButton.down || menuButton.hovered ? Theme.hoverBackgroundColor : "transparent"
                    }

                    contentItem: Item {
                        AppIcon {
                            anchors.centerIn: parent
                            source: "qrc:/icons/menu.svg"
                            tint: Theme.iconColor
                        }
                    }

                    FocusRing {
                        cornerRadius: Theme.menuItemRadius
                    }
                }

                HeaderTitle {
                    objectName: "titleConnect"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 0
                    text: Translations.t("connect")
                }
                HeaderTitle {
                    objectName: "titleStore"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 1
                    text: Translations.t("store")
                }
                HeaderTitle {
                    objectName: "titleTickets"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 2
                    text: Translations.t("tickets")
                }
                HeaderTitle {
                    objectName: "titleLogin"
                    visible: mainView.authPage === "login"
                    text: Translations.t("login")
                }
                HeaderTitle {
                    objectName: "titleRegister"
                    visible: mainView.authPage === "register"
                    text: Translations.t("create_account")
                }
                HeaderTitle {
                    objectName: "titleReset"
                    visible: mainView.authPage === "reset"
                    text: Translations.t("reset_password")
                }
                HeaderTitle {
                    objectName: "titleRewards"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 3
                    text: Translations.t("rewards")
                }
                HeaderTitle {
                    objectName: "titleLanguage"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 4
                    text: Translations.t("language")
                }
                HeaderTitle {
                    objectName: "titleAnnouncement"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 5
                    text: Translations.t("announcement")
                }
                HeaderTitle {
                    objectName: "titleOfficialSite"
                    visible: !mainView.showingAuthPage && mainView.currentSection === 6
                    text: Translations.t("official_site_nav")
                }

                // The tunnel is being stopped where the plan card does not show it: on the sign-in view a
                // session's end opens, in the other sections, or with no card.
                Text {
                    objectName: "headerStopStatus"
                    Layout.alignment: Qt.AlignVCenter
                    visible: service.connectionChange === "stop"
                             && (mainView.showingAuthPage || mainView.currentSection !== 0
                                 || !subscriptionsPage.cardShowsStop)
                    text: Translations.t("disconnecting_status")
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    elide: Text.ElideRight
                }
            }

            Rectangle {
                objectName: "headerDivider"
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                visible: mainView.showingAuthPage || (mainView.currentSection >= 0 && mainView.currentSection <= 6)
                color: Theme.dividerColor
            }

            StackLayout {
                id: sectionStack
                objectName: "sectionStack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: mainView.authPage === "login" ? 7
                            : mainView.authPage === "register" ? 8
                            : mainView.authPage === "reset" ? 9
                            : mainView.currentSection

                SubscriptionsPage {
                    id: subscriptionsPage
                    objectName: "subscriptionsPage"
                    active: mainView.sectionPageActive(0)
                    covered: mainView.covered || menuOverlay.covering
                    onShowMessage: function (title, text) { mainView.showMessage(title, text) }
                    onLoginRequested: mainView.showLoginPage()
                    onOpenStoreRequested: {
                        mainView.currentSection = 1
                        mainView.clearAuthPage()
                    }
                }

                PageSlot {
                    id: storeSlot
                    shown: sectionStack.currentIndex === 1
                    pageActive: mainView.sectionPageActive(1)
                    sourceComponent: Component {
                        StorePage {
                            objectName: "storePage"
                            menuOpen: mainView.showingMenu
                            onShowMessage: function (title, text) { mainView.showMessage(title, text) }
                        }
                    }
                }

                PageSlot {
                    id: ticketSlot
                    shown: sectionStack.currentIndex === 2
                    pageActive: mainView.sectionPageActive(2)
                    // By address, so its file-dialog module loads with the page and not with the window.
                    source: "TicketPage.qml"
                    onLoaded: item.objectName = "ticketPage"
                }

                PageSlot {
                    shown: sectionStack.currentIndex === 3
                    pageActive: mainView.sectionPageActive(3)
                    sourceComponent: Component {
                        RewardPage {
                            objectName: "rewardPage"
                            onLoginRequested: mainView.showLoginPage()
                            onShowMessage: function (title, text) { mainView.showMessage(title, text) }
                            onOpenStoreRequested: {
                                mainView.currentSection = 1
                                mainView.clearAuthPage()
                            }
                        }
                    }
                }

                PageSlot {
                    shown: sectionStack.currentIndex === 4
                    pageActive: mainView.sectionPageActive(4)
                    sourceComponent: Component {
                        LanguagePage {
                            objectName: "languagePage"
                        }
                    }
                }

                PageSlot {
                    id: announcementSlot
                    shown: sectionStack.currentIndex === 5
                    pageActive: mainView.sectionPageActive(5)
                    sourceComponent: Component {
                        AnnouncementPage {
                            objectName: "announcementPage"
                            onAnnouncementSelected: function (item) { mainView.announcementSelected(item) }
                        }
                    }
                }

                PageSlot {
                    shown: sectionStack.currentIndex === 6
                    pageActive: mainView.sectionPageActive(6)
                    sourceComponent: Component {
                        WebsitePage {
                            objectName: "websitePage"
                        }
                    }
                }

                PageSlot {
                    shown: sectionStack.currentIndex === 7
                    hasActiveFlag: false
                    sourceComponent: Component {
                        LoginView {
                            objectName: "loginView"
                            onNavigateToRegister: mainView.showRegisterPage()
                            onNavigateToResetPassword: function (mode) { mainView.showResetPasswordPage(mode) }
                        }
                    }
                }

                PageSlot {
                    shown: sectionStack.currentIndex === 8
                    pageActive: mainView.authPage === "register"
                    sourceComponent: Component {
                        RegisterView {
                            objectName: "registerView"
                            onNavigateToLogin: mainView.showLoginPage()
                        }
                    }
                }

                PageSlot {
                    shown: sectionStack.currentIndex === 9
                    pageActive: mainView.authPage === "reset"
                    sourceComponent: Component {
                        ResetPasswordView {
                            objectName: "resetPasswordView"
                            resetMode: mainView.resetPasswordMode
                            onNavigateToLogin: mainView.showLoginPage()
                            onResetModeChangeRequested: function (mode) {
                                mainView.resetPasswordMode = mode === "phone" ? "phone" : "email"
                            }
                        }
                    }
                }
            }
        }

        Item {
            id: menuOverlay
            objectName: "menuOverlay"

            property bool initialized: false
            // 0 parked, 1 open. Only this animates, so a change of width moves the menu at once.
            property real openFraction: initialized && mainView.showingMenu ? 1 : 0
            // Opened all the way, the opaque menu hides everything beneath it.
            readonly property bool covering: mainView.showingMenu && openFraction === 1

            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: contentPanel.width
            x: -width * (1 - openFraction)

            // First child: it leads the menu's Tab chain.
            ModalFocus { open: mainView.showingMenu }

            Behavior on openFraction {
                enabled: menuOverlay.initialized
                NumberAnimation {
                    duration: 260
                    easing.type: Easing.OutCubic
                }
            }

            // The menu holds the keyboard while open, so Escape here closes it.
            Keys.onEscapePressed: mainView.hideMenuPage()

            Component.onCompleted: Qt.callLater(mainView.markMenuInitialized)
            // Parked off the panel it is hidden, so its controls leave the Tab order.
            visible: mainView.showingMenu || x > -width

            Rectangle {
                anchors.fill: parent
                color: mainView.contentPanelColor
            }

            MouseArea {
                objectName: "menuBlockingArea"
                anchors.fill: parent
                enabled: mainView.showingMenu
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                preventStealing: true
            }

            // The menu is created the first time it opens.
            PageSlot {
                anchors.fill: parent
                anchors.margins: mainView.isMobile ? 12 : 12
                shown: mainView.showingMenu
                hasActiveFlag: false
                sourceComponent: Component {
                    MenuPage {
                        objectName: "menuPage"
                        isLoggedIn: auth.isLoggedIn
                        userEmail: auth.userEmail
                        currentSection: mainView.currentSection
                        onSectionSelected: function (index) { mainView.selectMenuSection(index) }
                        onThemeToggleRequested: Theme.darkMode = !Theme.darkMode
                        onLoginRequested: mainView.showLoginPage()
                        onLogoutRequested: mainView.signOut()
                        onCloseRequested: mainView.hideMenuPage()
                        onAboutRequested: mainView.openAboutDialog()
                    }
                }
            }
        }
    }

    // Created when first opened; it fills the view so the dialog centres on it.
    Loader {
        id: aboutSlot
        anchors.fill: parent
        active: false
        sourceComponent: Component {
            AboutDialog {
                objectName: "aboutDialog"
                onNoBrowserAnswered: mainView.showMessage(Translations.t("browser_not_opened_title"),
                                                          Translations.t("browser_not_opened_message"))
            }
        }
    }

    // Creates its page the first time the page is shown and keeps it from then on. The page's `active`
    // flag is bound once the page exists, so the page sees it turn true as when it was made up front.
    component PageSlot: Loader {
        id: slot

        property bool shown: false
        property bool pageActive: false
        property bool hasActiveFlag: true

        active: false
        onShownChanged: {
            if (shown)
                active = true
        }
        Component.onCompleted: {
            if (shown)
                active = true
        }
        onLoaded: {
            if (hasActiveFlag)
                item.active = Qt.binding(function () { return slot.pageActive })
        }
    }

    component HeaderTitle: Text {
        Layout.fillWidth: true
        font.pixelSize: mainView.isMobile ? 20 : 24
        font.weight: Theme.emphasisFontWeight
        color: Theme.textColor
        verticalAlignment: Text.AlignVCenter
    }
}
