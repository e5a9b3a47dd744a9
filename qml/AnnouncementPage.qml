import QtQuick
import QtQuick.Controls

// The panel's announcements for the signed-in user: one card with a row per announcement. A row hands
// its announcement to the window, which shows it in its dialog. The list loads lazily, once per user,
// and again only on pull-to-refresh.
Item {
    id: announcementPage

    property bool active: false
    property bool pendingPageRefresh: false
    property bool manualRefreshInProgress: false
    property string errorMessage: ""
    // The rows' maps, read anew on every change of the list, so a refresh with the same count never
    // keeps an earlier fetch's titles.
    property var rows: []

    readonly property bool showingPageLoading: manualRefreshInProgress
                                               || (!announcement.hasFetchedPageAnnouncements
                                                   && (pendingPageRefresh || announcement.isLoading))
    readonly property int sectionSpacing: 14
    readonly property int cardRadius: 14
    readonly property int rowHeight: 58
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    signal announcementSelected(var item)

    function reloadRows() {
        const list = []
        for (let i = 0; i < announcement.pageAnnouncementCount; ++i)
            list.push(announcement.getPageAnnouncement(i))
        rows = list
    }

    function ensureAnnouncementsLoaded() {
        if (!auth.isLoggedIn) {
            pendingPageRefresh = false
            errorMessage = ""
            return
        }
        if (announcement.hasFetchedPageAnnouncements) {
            pendingPageRefresh = false
            errorMessage = ""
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
        errorMessage = ""
        Qt.callLater(function () {
            if (!announcementPage.manualRefreshInProgress)
                return
            if (!announcement.fetchPageAnnouncements())
                announcementPage.manualRefreshInProgress = false
        })
    }

    function showAnnouncementFailure(error) {
        const key = Translations.errorKey(error)
        const message = key !== "" ? Translations.t(key) : Translations.translateError(error)
        if (key === "error_auth_expired") {
            errorMessage = ""
            announcementFlash.showError(Translations.t("error_auth_expired_title"), message)
        } else if (key === "error_timeout" || key === "error_connection") {
            errorMessage = ""
            announcementFlash.showError(Translations.t("error_connection_restart_title"),
                                        Translations.t("error_connection_restart_message"))
        } else {
            errorMessage = message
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
        reloadRows()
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
                announcementPage.errorMessage = ""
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
            announcementPage.errorMessage = ""
            announcementPage.pendingPageRefresh = false
            announcementPage.manualRefreshInProgress = false
            announcementPage.reloadRows()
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

    Flickable {
        id: announcementScroll
        objectName: "announcementScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: pageColumn.height
        boundsBehavior: Flickable.DragOverBounds
        clip: true

        Column {
            id: pageColumn
            width: announcementScroll.width
            spacing: announcementPage.sectionSpacing

            Text {
                objectName: "announcementErrorLine"
                width: parent.width
                visible: announcementPage.errorMessage !== ""
                text: announcementPage.errorMessage
                textFormat: Text.PlainText
                color: Theme.dangerColor
                font.pixelSize: announcementPage.metaSize
                wrapMode: Text.WordWrap
            }

            Item {
                width: parent.width
                height: 32 + loadingLine.implicitHeight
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

            Item {
                width: parent.width
                height: 32 + emptyLine.implicitHeight
                visible: !announcement.isLoading && announcement.pageAnnouncementCount === 0
                         && announcementPage.errorMessage === ""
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

            Rectangle {
                id: card
                objectName: "announcementCard"
                width: parent.width
                height: rowColumn.height
                visible: announcement.pageAnnouncementCount > 0
                radius: announcementPage.cardRadius
                color: Theme.surfaceColor
                clip: true

                Column {
                    id: rowColumn
                    width: parent.width

                    Repeater {
                        model: announcementPage.rows

                        delegate: ItemDelegate {
                            id: row
                            required property int index
                            required property var modelData
                            readonly property bool isFirst: index === 0
                            readonly property bool isLast: index === announcementPage.rows.length - 1

                            objectName: "announcementRow" + index
                            width: rowColumn.width
                            height: announcementPage.rowHeight
                            padding: 0
                            hoverEnabled: true
                            focusPolicy: Qt.StrongFocus
                            onClicked: announcementPage.announcementSelected(modelData)
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()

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
                                text: announcementPage.announcementTitle(row.modelData, row.index)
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
                    }
                }

                // The outline over the rows, with the card's radius.
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.dividerColor
                }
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
