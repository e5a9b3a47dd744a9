import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import appclient
import "ListTab.js" as ListTab

// The signed-in user's support requests: two status filters, the list, the new-request dialog and the
// drawer that shows one request as a conversation and answers it. All data lives in `ticket`.
Item {
    id: ticketPage

    property bool active: false
    property bool pendingPageRefresh: false
    property bool manualRefreshInProgress: false
    property int statusFilter: -2
    property var visibleTickets: []
    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 64
    readonly property int controlHeight: 44
    readonly property int titleFontSize: Theme.emphasisFontSize
    readonly property int bodyFontSize: Theme.bodyFontSize
    readonly property int metaFontSize: Theme.metaFontSize
    readonly property int heroFontSize: 19
    property real ticketHeaderHeight: controlHeight + 13
    property bool currentTicketFilterFetched: false
    // The panel listed this filter's requests and they are on show; until then neither "no requests" nor
    // a list is known. A later reload that fails keeps them.
    property bool listAnswered: false
    readonly property bool showingPageLoading: manualRefreshInProgress
                                               || (pendingPageRefresh && !currentTicketFilterFetched)
                                               || (ticket.isLoading && !currentTicketFilterFetched
                                                   && !manualRefreshInProgress && !detailDrawer.visible)
    readonly property color statusActiveColor: Theme.accentColor
    readonly property color statusClosedColor: Theme.subtleTextColor
    readonly property color accentLabelColor: Theme.darkMode ? "#0b1322" : "white"

    // A new request is being sent from the dialog; its failure is shown in the dialog.
    property bool creatingTicket: false
    property string createError: ""
    // A picture chosen while another ticket call ran: { ticketId, url }, sent once the back end is idle.
    property var pendingImage: null
    property bool imageFailureShown: false

    // Opens the picture chooser. Tests replace it, since no platform dialog can run under them.
    property var chooseImageFile: function () {
        const url = ticket.chooseImageFile(Translations.t("ticket_upload_image"), ticketPage.imageNameFilter)
        if (url.toString() !== "")
            ticketPage.imageChosen(url)
    }

    readonly property string imageNameFilter: Translations.t("ticket_image_files")
                                              + " (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.tif *.tiff *.ico)"

    function statusText(status) {
        if (status === 1 || status === 2)
            return Translations.t("status_pending")
        if (status === 4)
            return Translations.t("status_closed")
        return Translations.t("loading")
    }

    function statusColor(status) {
        if (status === 1 || status === 2)
            return statusActiveColor
        if (status === 4)
            return statusClosedColor
        return Theme.mutedTextColor
    }

    function rowBackground(isActive, isHovered, isDown) {
        if (isActive)
            return Theme.activeBackgroundColor
        if (isDown || isHovered)
            return Theme.hoverBackgroundColor
        return Theme.hoverBackgroundTransparentColor
    }

    function accentBackground(isEnabled, isHovered, isDown) {
        if (!isEnabled)
            return Theme.hoverBackgroundColor
        return isHovered || isDown ? Theme.accentStrongColor : Theme.accentColor
    }

    function accentLabel(isEnabled) {
        return isEnabled ? accentLabelColor : Theme.subtleTextColor
    }

    function backendTicketStatus() {
        return statusFilter === 4 ? 4 : -1
    }

    function rebuildVisibleTickets() {
        const rows = []
        for (let i = 0; i < ticket.ticketCount; ++i) {
            const item = ticket.getTicket(i)
            if ((statusFilter === -2 && item.status !== 4) || item.status === statusFilter)
                rows.push(item)
        }
        visibleTickets = rows
    }

    function ensureTicketsLoaded() {
        if (!auth.isLoggedIn) {
            pendingPageRefresh = false
            return
        }
        if (ticket.hasFetchedTickets(backendTicketStatus(), 1, 50)) {
            pendingPageRefresh = false
            ticket.ensureTickets(1, 50, backendTicketStatus())
            return
        }
        pendingPageRefresh = true
        deferredTicketsRefreshTimer.restart()
    }

    function refreshTickets() {
        pendingPageRefresh = false
        ticket.fetchTickets(1, 50, backendTicketStatus())
    }

    function manualRefreshTickets() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        pendingPageRefresh = false
        Qt.callLater(function () {
            if (!ticketPage.manualRefreshInProgress)
                return
            ticket.fetchTickets(1, 50, ticketPage.backendTicketStatus())
            // The call is synchronous: when it returns the reload has ended, or was refused because
            // another ticket call ran. Either way nothing more is coming for this pull.
            ticketPage.manualRefreshInProgress = false
        })
    }

    function showTicketFailure(error) {
        const key = Translations.errorKey(error)
        if (key === "error_auth_expired") {
            createTicketDialog.close()
            detailDrawer.close()
            ticketFlash.showError(Translations.t("error_auth_expired_title"), Translations.t("error_auth_expired"))
            return
        }
        const connection = key === "error_timeout" || key === "error_connection"
        const title = Translations.t(connection ? "error_connection_restart_title" : "ticket_operation_failed_title")
        const message = connection ? Translations.t("error_connection_restart_message") : Translations.translateError(error)
        // The dialog stays open over the page: its own failure is shown inside it.
        if (creatingTicket && createTicketDialog.visible) {
            createError = message
            return
        }
        ticketFlash.showError(title, message)
    }

    function openTicket(ticketId) {
        if (detailDrawer.currentTicketId !== ticketId)
            replyInput.clear()
        detailDrawer.currentTicketId = ticketId
        // Nothing of the previous ticket stays on screen while this one loads.
        detailDrawer.detail = ({})
        ticket.fetchTicketDetail(ticketId)
        // The wait lets the user leave the page or sign out (which forgets the ticket): nothing opens then.
        if (active && detailDrawer.currentTicketId === ticketId)
            detailDrawer.open()
    }

    // Run after the press: the detail call waits for the panel.
    function retryTicketDetail() {
        Qt.callLater(function () {
            if (detailDrawer.visible && detailDrawer.currentTicketId > 0 && !ticket.isLoading)
                ticket.fetchTicketDetail(detailDrawer.currentTicketId)
        })
    }

    function resetNewTicketFields() {
        subjectInput.clear()
        contentInput.clear()
        createError = ""
    }

    // Nothing of one account reaches the next: the draft, the reply, the filter, the open layers (the
    // drawer and the close question live in the window's overlay), a picture waiting to be sent and the
    // page's notice.
    function forgetAccount() {
        pendingImage = null
        ticketFlash.dismiss()
        createTicketDialog.close()
        closeTicketDialog.close()
        detailDrawer.close()
        detailDrawer.currentTicketId = 0
        detailDrawer.detail = ({})
        replyInput.clear()
        resetNewTicketFields()
        statusFilter = -2
    }

    function submitNewTicket() {
        const subject = subjectInput.text.trim()
        const content = contentInput.text.trim()
        if (creatingTicket || subject === "" || content === "")
            return
        createError = ""
        creatingTicket = true
        const created = ticket.createTicket(subject, content)
        creatingTicket = false
        // The typed text is dropped only once the request exists.
        if (created) {
            resetNewTicketFields()
            createTicketDialog.close()
        }
    }

    function sendReply() {
        const text = replyInput.text.trim()
        if (!detailDrawer.canReply || text === "")
            return
        detailDrawer.replySending = true
        const sent = ticket.createFollow(detailDrawer.currentTicketId, text)
        detailDrawer.replySending = false
        if (sent)
            replyInput.clear()
    }

    function imageChosen(url) {
        if (!detailDrawer.visible || detailDrawer.isClosed || detailDrawer.currentTicketId <= 0)
            return
        pendingImage = { "ticketId": detailDrawer.currentTicketId, "url": url }
        sendPendingImage()
    }

    function sendPendingImage() {
        if (!pendingImage || ticket.isLoading || ticket.isUploadingImage)
            return
        const chosen = pendingImage
        pendingImage = null
        if (!detailDrawer.visible || detailDrawer.isClosed || detailDrawer.currentTicketId !== chosen.ticketId) {
            ticketFlash.showError(Translations.t("ticket_operation_failed_title"),
                                  Translations.t("ticket_image_upload_failed"))
            return
        }
        imageFailureShown = false
        const sent = ticket.createImageFollow(chosen.ticketId, chosen.url)
        // Refused without a failure signal (another call started first): say so rather than drop it.
        if (!sent && !imageFailureShown)
            ticketFlash.showError(Translations.t("ticket_operation_failed_title"),
                                  Translations.t("ticket_image_upload_failed"))
    }

    onActiveChanged: {
        if (active) {
            if (auth.isLoggedIn)
                ensureTicketsLoaded()
        } else {
            deferredTicketsRefreshTimer.stop()
            pendingPageRefresh = false
            manualRefreshInProgress = false
        }
    }

    onStatusFilterChanged: {
        currentTicketFilterFetched = ticket.hasFetchedTickets(backendTicketStatus(), 1, 50)
        listAnswered = currentTicketFilterFetched
        rebuildVisibleTickets()
        if (active)
            ensureTicketsLoaded()
    }

    Component.onCompleted: {
        currentTicketFilterFetched = ticket.hasFetchedTickets(backendTicketStatus(), 1, 50)
        listAnswered = currentTicketFilterFetched
        rebuildVisibleTickets()
    }

    Timer {
        id: deferredTicketsRefreshTimer
        objectName: "deferredTicketsRefreshTimer"
        interval: 280
        repeat: false
        onTriggered: {
            if (!ticketPage.active) {
                ticketPage.pendingPageRefresh = false
                return
            }
            const status = ticketPage.backendTicketStatus()
            if (ticket.isLoading && !ticket.hasFetchedTickets(status, 1, 50)) {
                restart()
                return
            }
            ticket.ensureTickets(1, 50, status)
            ticketPage.pendingPageRefresh = false
        }
    }

    Connections {
        target: ticket

        function onTicketsChanged() {
            ticketPage.pendingPageRefresh = false
            ticketPage.manualRefreshInProgress = false
            ticketPage.listAnswered = ticket.hasFetchedTickets(ticketPage.backendTicketStatus(), 1, 50)
            ticketPage.rebuildVisibleTickets()
        }
        function onTicketCreated(ticketId) {
            ticketPage.refreshTickets()
        }
        function onOperationFailed(error) {
            ticketPage.pendingPageRefresh = false
            ticketPage.manualRefreshInProgress = false
            ticketPage.imageFailureShown = true
            ticketPage.showTicketFailure(error)
        }
        function onTicketDetailFetched() {
            const fetched = ticket.getDetailTicket()
            // A late answer for a ticket the user has left is not shown under the current one.
            if (fetched.id === undefined || fetched.id === detailDrawer.currentTicketId || detailDrawer.currentTicketId <= 0)
                detailDrawer.detail = fetched
        }
        function onFollowCreated() {
            ticket.fetchTicketDetail(detailDrawer.currentTicketId)
        }
        function onTicketClosed() {
            detailDrawer.detail = ticket.getDetailTicket()
            ticket.fetchTicketDetail(detailDrawer.currentTicketId)
            ticketPage.refreshTickets()
        }
        function onIsLoadingChanged() {
            if (!ticket.isLoading && ticketPage.pendingImage)
                Qt.callLater(ticketPage.sendPendingImage)
        }
        function onIsUploadingImageChanged() {
            if (!ticket.isUploadingImage && ticketPage.pendingImage)
                Qt.callLater(ticketPage.sendPendingImage)
        }
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (auth.isLoggedIn) {
                if (ticketPage.active)
                    ticketPage.ensureTicketsLoaded()
            } else {
                ticketPage.pendingPageRefresh = false
                ticketPage.manualRefreshInProgress = false
                ticketPage.forgetAccount()
            }
        }
    }

    ListView {
        id: ticketList
        objectName: "ticketList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        spacing: 4
        // Rows are reached by Tab: no current row, and a model that updates rows in place, so a reload or a
        // filter switch leaves the keyboard focus where it is.
        currentIndex: -1
        model: KeyedRows {
            rows: ticketPage.visibleTickets
            keyField: "id"
        }

        header: Item {
            id: listHeader
            objectName: "ticketToolbar"
            width: ticketList.width
            height: toolbar.height + 13
            onHeightChanged: ticketPage.ticketHeaderHeight = height
            Component.onCompleted: ticketPage.ticketHeaderHeight = height

            Flow {
                id: toolbar
                width: parent.width
                spacing: 8

                TicketButton {
                    objectName: "pendingFilterButton"
                    focusRingGap: -2
                    readonly property bool selected: ticketPage.statusFilter === -2
                    width: 96
                    height: ticketPage.controlHeight
                    text: Translations.t("status_pending")
                    fillColor: ticketPage.rowBackground(selected, hovered, pressed)
                    labelColor: selected ? Theme.accentColor : Theme.mutedTextColor
                    fontWeight: selected ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                    fadeDuration: 140
                    onClicked: ticketPage.statusFilter = -2
                }

                TicketButton {
                    objectName: "closedFilterButton"
                    focusRingGap: -2
                    readonly property bool selected: ticketPage.statusFilter === 4
                    width: 96
                    height: ticketPage.controlHeight
                    text: Translations.t("status_closed")
                    fillColor: ticketPage.rowBackground(selected, hovered, pressed)
                    labelColor: selected ? Theme.accentColor : Theme.mutedTextColor
                    fontWeight: selected ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                    fadeDuration: 140
                    onClicked: ticketPage.statusFilter = 4
                }

                TicketButton {
                    objectName: "createTicketButton"
                    focusRingGap: -2
                    width: Math.min(implicitWidth, toolbar.width)
                    height: ticketPage.controlHeight
                    leftPadding: 16
                    rightPadding: 16
                    text: Translations.t("create_ticket")
                    iconSource: "qrc:/icons/plus.svg"
                    fillColor: hovered || pressed ? Theme.accentStrongColor : Theme.accentColor
                    labelColor: ticketPage.accentLabelColor
                    fadeDuration: 140
                    onClicked: createTicketDialog.open()
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.dividerColor
            }
        }

        delegate: ItemDelegate {
            id: row
            objectName: "ticketRow"
            required property int index
            required property var entry

            width: ticketList.width
            height: ticketPage.rowHeight
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            padding: 0
            leftPadding: 16
            rightPadding: 16

            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: ticketPage.openTicket(entry.id)
            Keys.onTabPressed: ListTab.tabFrom(ticketList, row, true)
            Keys.onBacktabPressed: ListTab.tabFrom(ticketList, row, false)

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            background: Rectangle {
                radius: ticketPage.rowRadius
                color: ticketPage.rowBackground(false, row.hovered, row.pressed)
            }

            contentItem: RowLayout {
                spacing: 12

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2

                    Text {
                        objectName: "ticketSubject"
                        Layout.fillWidth: true
                        text: row.entry.subject === undefined ? "" : String(row.entry.subject)
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: ticketPage.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "ticketNumber"
                        Layout.fillWidth: true
                        text: "#" + row.entry.id
                        textFormat: Text.PlainText
                        color: Theme.mutedTextColor
                        font.pixelSize: ticketPage.metaFontSize
                    }
                }

                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: ticketPage.statusColor(row.entry.status)
                }

                Text {
                    objectName: "ticketStatus"
                    Layout.alignment: Qt.AlignVCenter
                    text: ticketPage.statusText(row.entry.status)
                    color: ticketPage.statusColor(row.entry.status)
                    font.pixelSize: ticketPage.metaFontSize
                    font.weight: Theme.emphasisFontWeight
                }
            }

            // Inside the row: the list clips whatever lies beyond its edges.
            FocusRing {
                cornerRadius: ticketPage.rowRadius
                gap: -2
            }
        }

        footer: Item {
            // "No requests" only once the panel listed none for this filter; a list that failed before
            // any came says so instead.
            readonly property bool showing: ticketPage.listAnswered && ticketPage.visibleTickets.length === 0
                                            && !ticket.isLoading
            readonly property bool failed: !ticketPage.listAnswered && ticket.ticketsFailed
            width: ticketList.width
            height: showing || failed ? Math.max(160, ticketList.height - ticketPage.ticketHeaderHeight + 1)
                                      : ticketsCutText.visible ? ticketsCutText.height + 24 : 0

            Text {
                objectName: "emptyTicketsText"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: 28
                visible: parent.showing
                text: Translations.t("no_tickets")
                color: Theme.mutedTextColor
                font.pixelSize: ticketPage.bodyFontSize
            }

            LoadFailure {
                objectName: "ticketsLoadFailure"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: 28
                width: parent.width - 32
                visible: parent.failed
                text: Translations.t("tickets_load_failed")
                busy: ticket.isLoading || ticketPage.manualRefreshInProgress
                onRetryRequested: ticketPage.manualRefreshTickets()
            }

            // The panel sent more requests than the page keeps: the list says so at its end.
            CutNote {
                id: ticketsCutText
                objectName: "ticketsCutText"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                width: Math.min(implicitWidth, parent.width - 32)
                visible: ticket.ticketsCut
                text: Translations.t("tickets_cut").arg(ticket.ticketCount)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    PullToRefresh {
        id: pullToRefresh
        objectName: "ticketPullToRefresh"
        targetFlickable: ticketList
        enabled: ticketPage.active && auth.isLoggedIn && !detailDrawer.visible && !createTicketDialog.opened
                 && !createTicketDialog.visible && !ticketPage.showingPageLoading
        refreshing: ticketPage.manualRefreshInProgress && ticket.isLoading
        onRefreshRequested: ticketPage.manualRefreshTickets()
    }

    PageLoadingOverlay {
        objectName: "ticketLoadingOverlay"
        active: ticketPage.showingPageLoading
    }

    FlashMessage {
        id: ticketFlash
        objectName: "ticketFlash"
        // Over the drawer while it covers the page, or a failed reply would go unseen.
        parent: detailDrawer.visible ? Overlay.overlay : ticketPage
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
    }

    Dialog {
        id: createTicketDialog
        objectName: "createTicketDialog"

        readonly property bool canSubmit: subjectInput.text.trim() !== "" && contentInput.text.trim() !== ""

        parent: ticketPage
        anchors.centerIn: parent
        width: Math.min(ticketPage.width * 0.92, 440)
        modal: true
        padding: 20
        closePolicy: ticketPage.creatingTicket ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

        onOpened: subjectInput.forceActiveFocus()
        onRejected: ticketPage.resetNewTicketFields()

        ModalFocus { popup: createTicketDialog }

        // Deeper in the dark palette, where the dialog's surface is close to the page's.
        Overlay.modal: ModalDim {}

        background: Rectangle {
            color: Theme.surfaceColor
            radius: 16
        }

        header: Item {
            implicitHeight: 56

            Text {
                objectName: "createTicketTitle"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: Translations.t("create_ticket")
                color: Theme.textColor
                font.pixelSize: ticketPage.titleFontSize
                font.weight: Theme.emphasisFontWeight
            }
            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                height: 1
                color: Theme.dividerColor
            }
        }

        contentItem: ColumnLayout {
            spacing: 12

            AuthMessageBox {
                objectName: "createErrorBox"
                text: ticketPage.createError
            }

            FieldLabel {
                text: Translations.t("ticket_subject")
            }

            AuthTextField {
                id: subjectInput
                objectName: "subjectInput"
                implicitHeight: ticketPage.controlHeight
                topPadding: 0
                bottomPadding: 0
                enabled: true
                readOnly: ticketPage.creatingTicket
                selectByMouse: true
                acceptButton: submitButton
                placeholderText: Translations.t("ticket_subject")
                placeholderTextColor: Theme.mutedTextColor
                color: Theme.textColor
                selectionColor: Theme.accentColor
                font.pixelSize: ticketPage.bodyFontSize
                background: InputBackground {
                    focused: subjectInput.activeFocus
                }
            }

            FieldLabel {
                text: Translations.t("ticket_content")
            }

            InputBackground {
                id: contentBox
                Layout.fillWidth: true
                Layout.preferredHeight: 110
                focused: contentInput.activeFocus

                ScrollView {
                    anchors.fill: parent
                    clip: true

                    TextArea {
                        id: contentInput
                        objectName: "contentInput"
                        wrapMode: TextEdit.Wrap
                        readOnly: ticketPage.creatingTicket
                        selectByMouse: true
                        placeholderText: Translations.t("ticket_content")
                        placeholderTextColor: Theme.mutedTextColor
                        color: Theme.textColor
                        selectionColor: Theme.accentColor
                        selectedTextColor: Theme.authButtonTextColor
                        font.pixelSize: ticketPage.bodyFontSize
                        leftPadding: 16
                        rightPadding: 16
                        topPadding: 12
                        bottomPadding: 12
                        background: null
                        // Tab moves on to the buttons, as in every other field.
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    }
                }

                FocusRing {
                    control: contentInput
                    cornerRadius: ticketPage.rowRadius
                }
            }
        }

        footer: Item {
            implicitHeight: footerRow.implicitHeight + 32

            RowLayout {
                id: footerRow
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                TicketButton {
                    objectName: "cancelButton"
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 40
                    enabled: !ticketPage.creatingTicket
                    text: Translations.t("cancel")
                    fontWeight: Theme.bodyFontWeight
                    fillColor: ticketPage.rowBackground(false, hovered, pressed)
                    labelColor: Theme.textColor
                    onClicked: createTicketDialog.reject()
                }

                TicketButton {
                    id: submitButton
                    objectName: "submitButton"
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 40
                    enabled: createTicketDialog.canSubmit && !ticketPage.creatingTicket
                    busy: ticketPage.creatingTicket
                    text: Translations.t("submit")
                    fillColor: ticketPage.accentBackground(enabled, hovered, pressed)
                    labelColor: ticketPage.accentLabel(enabled)
                    fadeDuration: 120
                    onClicked: ticketPage.submitNewTicket()
                }
            }
        }
    }

    Drawer {
        id: detailDrawer
        objectName: "detailDrawer"

        property int currentTicketId: 0
        property var detail: ticket.getDetailTicket()
        readonly property bool hasDetail: !!detail && detail.id !== undefined && detail.id > 0
        readonly property bool isClosed: hasDetail && detail.status === 4
        // Replies go only to the ticket on screen.
        readonly property bool showsCurrentTicket: hasDetail && detail.id === currentTicketId
        property bool replySending: false
        readonly property bool canReply: showsCurrentTicket && !isClosed && !replySending && !ticket.isUploadingImage
        // Its detail failed to load and nothing of this ticket is on show: the drawer says so, not "Loading...".
        readonly property bool loadFailed: ticket.detailFailed && !showsCurrentTicket
        property var messages: []

        function rebuildMessages() {
            const list = []
            // Read from `detail` itself: this runs before the bindings that depend on it.
            if (detail && detail.id > 0 && detail.content !== undefined && detail.content !== null
                    && String(detail.content) !== "")
                list.push({ "is_admin": false, "type": 1, "content": detail.content, "created_at": detail.created_at })
            // The back end's replies belong to its detail, which may be another ticket's.
            const follows = detail && detail.id > 0 ? ticket.getFollows() : []
            for (let i = 0; i < follows.length; ++i)
                list.push(follows[i])
            // The 5 s refresh mostly brings the same conversation: the list's model keeps every unchanged
            // bubble, so pictures do not blank out and reload each time.
            messages = list
        }

        // A drawer slides against the window's right edge: in window coordinates it reaches from the
        // page's top to the window's bottom, across the whole width, so it covers the page and its
        // margins; the dim covers the header above it.
        readonly property point pageOrigin: ticketPage.width + ticketPage.height + ticketPage.Window.width
                                            + ticketPage.Window.height >= 0 ? ticketPage.mapToItem(null, 0, 0)
                                                                             : Qt.point(0, 0)
        parent: Overlay.overlay
        y: pageOrigin.y
        width: ticketPage.Window.width
        height: ticketPage.Window.height - pageOrigin.y
        edge: Qt.RightEdge
        modal: true
        // Takes the keyboard, so Escape closes it and Tab walks its controls.
        focus: true
        padding: 0

        onDetailChanged: rebuildMessages()
        onOpened: contentItem.forceActiveFocus()
        Component.onCompleted: rebuildMessages()

        // A drawer's dim is as tall as the drawer: it reaches up over the header too.
        Overlay.modal: Item {
            ModalDim {
                objectName: "detailDrawerDim"
                y: -parent.y
                width: parent.width
                height: parent.y + parent.height
            }
        }
        ModalFocus { popup: detailDrawer }

        background: Rectangle {
            color: Theme.surfaceColor
        }

        Timer {
            id: refreshTimer
            objectName: "refreshTimer"
            interval: 5000
            repeat: true
            // Not while the drawer shows a failed load: its own retry asks again, without a failure every tick.
            running: detailDrawer.visible && !detailDrawer.isClosed && !ticket.isUploadingImage && auth.isLoggedIn
                     && !detailDrawer.loadFailed
            // A tick while another ticket call waits is skipped, so waits never nest.
            onTriggered: {
                if (detailDrawer.currentTicketId > 0 && !ticket.isLoading)
                    ticket.fetchTicketDetail(detailDrawer.currentTicketId)
            }
        }

        contentItem: ColumnLayout {
            spacing: 12

            // Anchored rather than laid out: the close button appears while the drawer is still hidden,
            // and a row layout does not always place an item that turns visible then.
            Item {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.preferredHeight: 40

                TicketButton {
                    objectName: "backButton"
                    width: 40
                    height: 40
                    iconSource: "qrc:/icons/arrow-left.svg"
                    iconSize: 22
                    labelColor: Theme.iconColor
                    fillColor: ticketPage.rowBackground(false, hovered, pressed)
                    Accessible.name: Translations.t("close")
                    onClicked: detailDrawer.close()
                }

                TicketButton {
                    objectName: "closeTicketButton"
                    anchors.right: statusRow.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    height: 36
                    visible: detailDrawer.showsCurrentTicket && !detailDrawer.isClosed
                    enabled: !ticket.isUploadingImage && !detailDrawer.replySending
                    text: Translations.t("close_ticket")
                    fontSize: ticketPage.metaFontSize
                    fontWeight: Theme.emphasisFontWeight
                    labelColor: Theme.mutedTextColor
                    fillColor: ticketPage.rowBackground(false, hovered, pressed)
                    onClicked: closeTicketDialog.open()
                }

                Row {
                    id: statusRow
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !detailDrawer.loadFailed
                    spacing: 8

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: ticketPage.statusColor(detailDrawer.detail.status)
                    }

                    Text {
                        objectName: "drawerStatus"
                        text: ticketPage.statusText(detailDrawer.detail.status)
                        color: ticketPage.statusColor(detailDrawer.detail.status)
                        font.pixelSize: ticketPage.metaFontSize
                        font.weight: Theme.emphasisFontWeight
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 4

                Text {
                    objectName: "drawerNumber"
                    Layout.fillWidth: true
                    text: detailDrawer.hasDetail ? "#" + detailDrawer.detail.id : ""
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: ticketPage.metaFontSize
                }
                Text {
                    objectName: "drawerTitle"
                    Layout.fillWidth: true
                    text: detailDrawer.detail.subject !== undefined && detailDrawer.detail.subject !== null
                          && String(detailDrawer.detail.subject) !== "" ? String(detailDrawer.detail.subject)
                          : detailDrawer.loadFailed ? Translations.t("ticket_detail_failed") : Translations.t("loading")
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: ticketPage.heroFontSize
                    font.weight: Theme.emphasisFontWeight
                    wrapMode: Text.Wrap
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            // The conversation takes Tab like a control, so the keys scroll it; its ring sits outside
            // the clipped list.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16

                ListView {
                    id: followsList
                    objectName: "followsList"
                    anchors.fill: parent
                    clip: true
                    spacing: 12
                    currentIndex: -1
                    model: KeyedRows {
                        rows: detailDrawer.messages
                        keyField: "id"
                    }
                    // The back end keeps the newest messages of a long conversation: the list says that
                    // earlier ones were left out.
                    header: Item {
                        width: followsList.width
                        height: conversationCutText.visible ? conversationCutText.height + 12 : 0

                        CutNote {
                            id: conversationCutText
                            objectName: "conversationCutText"
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(implicitWidth, parent.width)
                            visible: detailDrawer.hasDetail && detailDrawer.detail.follows_cut === true
                            text: Translations.t("ticket_messages_cut")
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                    // New messages bring the view to the newest one, and it stays there while the
                    // messages take their heights (texts wrap, the bottom row under the list changes)
                    // until the reader scrolls away.
                    property bool followsEnd: true
                    function keepAtEnd() {
                        if (followsEnd)
                            positionViewAtEnd()
                    }
                    onCountChanged: {
                        followsEnd = true
                        Qt.callLater(keepAtEnd)
                    }
                    onContentHeightChanged: Qt.callLater(keepAtEnd)
                    onHeightChanged: Qt.callLater(keepAtEnd)
                    onMovementEnded: followsEnd = atYEnd
                    activeFocusOnTab: true
                    keyNavigationEnabled: false
                    Accessible.role: Accessible.List
                    Accessible.name: Translations.t("ticket_conversation")

                    function scrollBy(delta) {
                        const bottom = originY + Math.max(0, contentHeight - height)
                        contentY = Math.max(originY, Math.min(bottom, contentY + delta))
                        followsEnd = atYEnd
                    }
                    Keys.onUpPressed: scrollBy(-40)
                    Keys.onDownPressed: scrollBy(40)
                    Keys.onPressed: function (event) {
                        if (event.key === Qt.Key_PageUp) {
                            scrollBy(-height * 0.9)
                        } else if (event.key === Qt.Key_PageDown) {
                            scrollBy(height * 0.9)
                        } else if (event.key === Qt.Key_Home) {
                            followsEnd = false
                            positionViewAtBeginning()
                        } else if (event.key === Qt.Key_End) {
                            followsEnd = true
                            positionViewAtEnd()
                        } else {
                            return
                        }
                        event.accepted = true
                    }

                    delegate: TicketMessage {
                        required entry
                        availableWidth: followsList.width
                        bodyFontSize: ticketPage.bodyFontSize
                        metaFontSize: ticketPage.metaFontSize
                        cornerRadius: ticketPage.rowRadius
                        pictureDocument: "ticket-" + detailDrawer.currentTicketId
                    }

                    ScrollBar.vertical: ScrollBar {
                        onPressedChanged: if (!pressed) followsList.followsEnd = followsList.atYEnd
                    }
                }

                FocusRing {
                    control: followsList
                    cornerRadius: ticketPage.rowRadius
                }

                LoadFailure {
                    objectName: "detailLoadFailure"
                    anchors.centerIn: parent
                    width: parent.width
                    visible: detailDrawer.loadFailed
                    text: Translations.t("error_fetch_failed")
                    busy: ticket.isLoading
                    onRetryRequested: ticketPage.retryTicketDetail()
                }
            }

            RowLayout {
                id: composer
                objectName: "composer"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                visible: !detailDrawer.isClosed
                spacing: 8

                TicketButton {
                    id: uploadImageButton
                    objectName: "uploadImageButton"
                    readonly property bool uploading: ticket.isUploadingImage || ticketPage.pendingImage !== null
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    enabled: !uploading && !ticket.isLoading && detailDrawer.showsCurrentTicket
                             && !detailDrawer.isClosed && !detailDrawer.replySending
                    busy: uploading
                    iconSource: "qrc:/icons/image-up.svg"
                    iconSize: 22
                    labelColor: enabled ? Theme.iconColor : Theme.iconDisabledColor
                    fillColor: ticketPage.rowBackground(false, hovered, pressed)
                    Accessible.name: Translations.t("ticket_upload_image")
                    // A click puts the tip away until the pointer comes back: it must not stay over
                    // the file dialog.
                    property bool tipDismissed: false
                    onHoveredChanged: tipDismissed = false
                    onClicked: {
                        tipDismissed = true
                        ticketPage.chooseImageFile()
                    }

                    ToolTip {
                        id: uploadTip
                        objectName: "uploadImageTip"
                        visible: uploadImageButton.hovered && !uploadImageButton.tipDismissed
                        delay: 500
                        text: Translations.t("ticket_upload_image")
                        contentItem: Text {
                            text: uploadTip.text
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: ticketPage.metaFontSize
                        }
                        background: Rectangle {
                            radius: 8
                            color: Theme.elevatedSurfaceColor
                            border.width: 1
                            border.color: Theme.hairlineColor
                        }
                    }
                }

                AuthTextField {
                    id: replyInput
                    objectName: "replyInput"
                    Layout.fillWidth: true
                    implicitHeight: 44
                    topPadding: 0
                    bottomPadding: 0
                    enabled: !ticket.isUploadingImage && detailDrawer.showsCurrentTicket && !detailDrawer.isClosed
                    readOnly: detailDrawer.replySending
                    selectByMouse: true
                    placeholderText: Translations.t("type_reply")
                    placeholderTextColor: Theme.mutedTextColor
                    color: Theme.textColor
                    selectionColor: Theme.accentColor
                    font.pixelSize: ticketPage.bodyFontSize
                    background: InputBackground {
                        focused: replyInput.activeFocus
                    }
                    // Only Return sends; the keypad's Enter does not.
                    Keys.onReturnPressed: ticketPage.sendReply()
                }

                TicketButton {
                    id: replyButton
                    objectName: "replyButton"
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 44
                    enabled: detailDrawer.canReply && replyInput.text.trim() !== ""
                    busy: detailDrawer.replySending
                    text: Translations.t("reply")
                    fillColor: ticketPage.accentBackground(enabled, hovered, pressed)
                    labelColor: ticketPage.accentLabel(enabled)
                    onClicked: ticketPage.sendReply()
                }
            }

            Text {
                objectName: "closedNotice"
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                Layout.preferredHeight: 44
                visible: detailDrawer.isClosed
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: Translations.t("status_closed")
                color: ticketPage.statusClosedColor
                font.pixelSize: ticketPage.bodyFontSize
            }
        }
    }

    Dialog {
        id: closeTicketDialog
        objectName: "closeTicketDialog"

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(ticketPage.width * 0.92, 400)
        modal: true
        padding: 20
        header: null

        onAccepted: ticket.closeTicket(detailDrawer.currentTicketId)

        Overlay.modal: ModalDim {}

        background: Rectangle {
            color: Theme.surfaceColor
            radius: 16
        }

        contentItem: Text {
            objectName: "closeTicketQuestion"
            text: Translations.t("close_ticket_confirm")
            wrapMode: Text.Wrap
            color: Theme.textColor
            font.pixelSize: ticketPage.bodyFontSize
        }

        footer: Item {
            implicitHeight: 72

            RowLayout {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                TicketButton {
                    id: closeCancelButton
                    objectName: "closeCancelButton"
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 40
                    text: Translations.t("cancel")
                    fontWeight: Theme.bodyFontWeight
                    fillColor: ticketPage.rowBackground(false, hovered, pressed)
                    labelColor: Theme.textColor
                    onClicked: closeTicketDialog.reject()
                }

                TicketButton {
                    objectName: "closeConfirmButton"
                    Layout.preferredHeight: 40
                    Layout.minimumWidth: 96
                    text: Translations.t("confirm")
                    fillColor: ticketPage.accentBackground(true, hovered, pressed)
                    labelColor: ticketPage.accentLabelColor
                    onClicked: closeTicketDialog.accept()
                }
            }
        }

        // Closing cannot be undone: the keyboard starts on the safe choice.
        onOpened: closeCancelButton.forceActiveFocus(Qt.TabFocusReason)

        ModalFocus { popup: closeTicketDialog }
    }

    component FieldLabel: Text {
        Layout.fillWidth: true
        color: Theme.textColor
        font.pixelSize: Theme.bodyFontSize
        font.weight: Theme.emphasisFontWeight
    }

    component ModalDim: Rectangle {
        color: Theme.darkMode ? Qt.rgba(0, 0, 0, 0.6) : Qt.rgba(0, 0, 0, 0.32)
    }

    component InputBackground: Rectangle {
        property bool focused: false
        radius: Theme.menuItemRadius
        color: focused ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor
        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }
}
