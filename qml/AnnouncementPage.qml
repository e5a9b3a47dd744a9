import QtQuick
import QtQuick.Controls
import "ListTab.js" as ListTab

// The panel's announcements for the signed-in user: one card with a row per announcement. A row hands
// its announcement to the window, which shows it in its dialog. The list loads lazily, once per user,
// and again only on pull-to-refresh. Only the rows in sight are made, each reading its announcement
// when it is, so a long list opens as fast as a short one.
Item {
    id: announcementPage

    property bool active: false
    property bool pendingPageRefresh: false
    property bool manualRefreshInProgress: false
    // The failure line: the raw failure, read in the language on show.
    property string errorRaw: ""
    readonly property string errorMessage: errorRaw !== "" ? Translations.translateError(errorRaw) : ""
    // Counts the back end's list changes: the rows read their maps again on each, so a refresh with the
    // same count never keeps an earlier fetch's titles.
    property int listRevision: 0

    readonly property bool showingPageLoading: manualRefreshInProgress
                                               || (!announcement.hasFetchedPageAnnouncements
                                                   && (pendingPageRefresh || announcement.isLoading))
    readonly property int sectionSpacing: 14
    readonly property int cardRadius: 14
    readonly property int rowHeight: 58
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    signal announcementSelected(var item)

    function ensureAnnouncementsLoaded() {
        if (!auth.isLoggedIn) {
            pendingPageRefresh = false
            errorRaw = ""
            return
        }
        if (announcement.hasFetchedPageAnnouncements) {
            pendingPageRefresh = false
            errorRaw = ""
            announcement.ensurePageAnnouncements()
            return
        }
        pendingPageRefresh = true
        deferredAnnouncementRefreshTimer.restart()
    }

    function manualRefreshAnnouncements() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        pendingPageRefresh = false
        errorRaw = ""
        Qt.callLater(function () {
            if (!announcementPage.manualRefreshInProgress)
                return
            if (!announcement.fetchPageAnnouncements())
                announcementPage.manualRefreshInProgress = false
        })
    }

    function showAnnouncementFailure(error) {
        const key = Translations.errorKey(error)
        if (key === "error_auth_expired") {
            errorRaw = ""
            announcementFlash.showError(Translations.t("error_auth_expired_title"), Translations.t(key))
        } else if (key === "error_timeout" || key === "error_connection") {
            errorRaw = ""
            announcementFlash.showError(Translations.t("error_connection_restart_title"),
                                        Translations.t("error_connection_restart_message"))
        } else {
            errorRaw = error
        }
    }

    function announcementTitle(item, index) {
        const title = item && item.title !== undefined && item.title !== null ? String(item.title).trim() : ""
        return title !== "" ? title : Translations.t("announcement") + " " + (index + 1)
    }

    function rowBackground(isHovered, isDown) {
        return isDown || isHovered ? Theme.hoverBackgroundColor : "transparent"
    }

    Component.onCompleted: {
        if (active)
            ensureAnnouncementsLoaded()
    }

    onActiveChanged: {
        if (active) {
            ensureAnnouncementsLoaded()
        } else {
            deferredAnnouncementRefreshTimer.stop()
            pendingPageRefresh = false
            manualRefreshInProgress = false
        }
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn) {
                announcementPage.pendingPageRefresh = false
                announcementPage.manualRefreshInProgress = false
                announcementPage.errorRaw = ""
                announcementFlash.dismiss()
            }
        }
        function onLoginSucceeded() {
            if (announcementPage.active)
                announcementPage.ensureAnnouncementsLoaded()
        }
        function onSessionRestored() {
            if (announcementPage.active)
                announcementPage.ensureAnnouncementsLoaded()
        }
    }

    Connections {
        target: announcement
        function onPageAnnouncementsChanged() {
            announcementPage.errorRaw = ""
            announcementPage.pendingPageRefresh = false
            announcementPage.manualRefreshInProgress = false
            ++announcementPage.listRevision
        }
        function onOperationFailed(error) {
            if (!announcementPage.active)
                return
            announcementPage.pendingPageRefresh = false
            announcementPage.manualRefreshInProgress = false
            announcementPage.showAnnouncementFailure(error)
        }
    }

    Timer {
        id: deferredAnnouncementRefreshTimer
        objectName: "deferredAnnouncementRefreshTimer"
        interval: 280
        repeat: false
        onTriggered: {
            if (!announcementPage.active) {
                announcementPage.pendingPageRefresh = false
                return
            }
            if (announcement.isLoading && !announcement.hasFetchedPageAnnouncements) {
                restart()
                return
            }
            announcement.ensurePageAnnouncements()
            announcementPage.pendingPageRefresh = false
        }
    }

    // The page's blocks top to bottom, each visible one `sectionSpacing` from the next: the failure, loading
    // and empty lines as the header, the card's rows, and under them the line that says the list was cut
    // and an 8 px spacer as the footer.
    ListView {
        id: announcementScroll
        objectName: "announcementScroll"
        anchors.fill: parent
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        // Rows are reached by Tab, not by a current row.
        currentIndex: -1
        model: announcement.pageAnnouncementCount

        header: Column {
            width: announcementScroll.width

            Text {
                objectName: "announcementErrorLine"
                width: parent.width
                visible: announcementPage.errorMessage !== ""
                bottomPadding: announcementPage.sectionSpacing
                text: announcementPage.errorMessage
                textFormat: Text.PlainText
                color: Theme.dangerColor
                font.pixelSize: announcementPage.metaSize
                wrapMode: Text.WordWrap
            }

            Item {
                width: parent.width
                height: 32 + loadingLine.implicitHeight + announcementPage.sectionSpacing
                visible: announcement.isLoading && announcement.pageAnnouncementCount === 0
                         && !announcementPage.showingPageLoading
                Text {
                    id: loadingLine
                    objectName: "announcementLoadingLine"
                    y: 32
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: Translations.t("fetching")
                    color: Theme.mutedTextColor
                    font.pixelSize: announcementPage.bodySize
                }
            }

            // The list failed before any came: said so, with a retry, in place of the empty line.
            Item {
                width: parent.width
                height: 32 + loadFailure.implicitHeight + announcementPage.sectionSpacing
                visible: announcement.pageAnnouncementsFailed && !announcement.hasFetchedPageAnnouncements
                LoadFailure {
                    id: loadFailure
                    objectName: "announcementLoadFailure"
                    y: 32
                    width: parent.width
                    text: Translations.t("announcements_load_failed")
                    busy: announcement.isLoading || announcementPage.manualRefreshInProgress
                    onRetryRequested: announcementPage.manualRefreshAnnouncements()
                }
            }

            // Only once the panel answered with an empty list.
            Item {
                width: parent.width
                height: 32 + emptyLine.implicitHeight + announcementPage.sectionSpacing
                visible: announcement.hasFetchedPageAnnouncements && !announcement.isLoading
                         && announcement.pageAnnouncementCount === 0 && announcementPage.errorMessage === ""
                Text {
                    id: emptyLine
                    objectName: "announcementEmptyLine"
                    y: 32
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: Translations.t("no_available_announcements")
                    color: Theme.mutedTextColor
                    font.pixelSize: announcementPage.bodySize
                }
            }
        }

        // The card behind the rows, from the first row to the last.
        Rectangle {
            id: card
            objectName: "announcementCard"
            width: announcementScroll.width
            height: announcementScroll.count * announcementPage.rowHeight
            visible: announcementScroll.count > 0
            z: -1
            radius: announcementPage.cardRadius
            color: Theme.surfaceColor
        }

        // The outline over the rows, with the card's radius.
        Rectangle {
            width: card.width
            height: card.height
            visible: card.visible
            z: 10
            radius: card.radius
            color: "transparent"
            border.width: 1
            border.color: Theme.dividerColor
        }

        delegate: ItemDelegate {
            id: row
            required property int index
            // Read when the row is made and at each change of the list: constant time, whatever the count.
            readonly property var item: {
                announcementPage.listRevision
                return announcement.getPageAnnouncement(index)
            }
            readonly property bool isFirst: index === 0
            readonly property bool isLast: index === announcementScroll.count - 1

            objectName: "announcementRow" + index
            width: announcementScroll.width
            height: announcementPage.rowHeight
            padding: 0
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            onClicked: announcementPage.announcementSelected(item)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onTabPressed: ListTab.tabFrom(announcementScroll, row, true)
            Keys.onBacktabPressed: ListTab.tabFrom(announcementScroll, row, false)

            background: Item {
                // Rounded where the row meets the card's corners, square elsewhere.
                Rectangle {
                    anchors.fill: parent
                    radius: row.isFirst || row.isLast ? announcementPage.cardRadius : 0
                    color: announcementPage.rowBackground(row.hovered, row.down)
                }
                Rectangle {
                    visible: row.isFirst !== row.isLast
                    x: 0
                    y: row.isFirst ? parent.height / 2 : 0
                    width: parent.width
                    height: parent.height / 2
                    color: announcementPage.rowBackground(row.hovered, row.down)
                }
                Rectangle {
                    visible: !row.isFirst
                    width: parent.width
                    height: 1
                    color: Theme.dividerColor
                }
            }

            contentItem: Text {
                objectName: "announcementRowTitle"
                leftPadding: 16
                rightPadding: 16
                verticalAlignment: Text.AlignVCenter
                text: announcementPage.announcementTitle(row.item, row.index)
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: announcementPage.bodySize
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            FocusRing {
                cornerRadius: row.isFirst || row.isLast ? announcementPage.cardRadius : 0
                gap: -3
            }
        }

        footer: Column {
            width: announcementScroll.width
            topPadding: announcementScroll.count > 0 ? announcementPage.sectionSpacing : 0

            // The back end keeps the first notices of a longer list: the page says so under the card.
            CutNote {
                objectName: "announcementsCutLine"
                width: parent.width
                visible: announcement.pageAnnouncementsCut && announcementScroll.count > 0
                bottomPadding: announcementPage.sectionSpacing
                horizontalAlignment: Text.AlignHCenter
                text: Translations.t("announcements_cut").arg(announcementScroll.count)
            }

            Item {
                width: parent.width
                height: 8
            }
        }
    }

    PullToRefresh {
        id: announcementPullToRefresh
        anchors.fill: parent
        targetFlickable: announcementScroll
        enabled: announcementPage.active && auth.isLoggedIn && !announcementPage.showingPageLoading
        refreshing: announcementPage.manualRefreshInProgress || announcement.isLoading
        z: 70
        onRefreshRequested: announcementPage.manualRefreshAnnouncements()
    }

    PageLoadingOverlay {
        objectName: "announcementLoadingOverlay"
        active: announcementPage.showingPageLoading
    }

    FlashMessage {
        id: announcementFlash
        objectName: "announcementFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        z: 80
    }
}
