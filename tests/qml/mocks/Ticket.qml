import QtQuick
import "base"

// The ticket back end (`ticket`). Tests fill `ticketList`, `detail` and `follows`, and script the results
// of the calls through the `*Result` properties; a call answers at once, like the real synchronous one.
MockBackend {
    property bool isLoading: false
    // The last list or detail load failed, as the back end says until the next answered one.
    property bool ticketsFailed: false
    property bool detailFailed: false
    property int ticketCount: ticketList.length
    property int totalTickets: ticketList.length
    property int currentPage: 1
    property int pageSize: 10
    property bool isUploadingImage: false
    property bool ticketsCut: false // the list holds the first tickets of more

    property var ticketList: [] // maps with id, subject, content, status, created_at, updated_at
    property var detail: ({})  // the detail map (empty: none loaded)
    property var follows: []   // maps with id, ticket_id, from, type, content, picture, created_at, is_admin
    property var fetchedKeys: ({}) // "status:page:size" -> true
    property bool fetchResult: true
    property bool detailResult: true
    property bool createResult: true
    property bool followResult: true
    property bool closeResult: true
    property int createdTicketId: 1
    // Runs inside a call, with `isLoading` true, as the real call's nested wait lets the window run.
    property var duringCall: null

    function waitIn(name) {
        if (!duringCall)
            return
        const wasLoading = isLoading
        isLoading = true
        duringCall(name)
        isLoading = wasLoading
    }

    signal ticketsChanged()
    signal ticketDetailFetched()
    signal ticketCreated(int ticketId)
    signal followCreated()
    signal ticketClosed()
    signal operationFailed(string error)

    function fetchTickets(page, size, status) {
        record("fetchTickets", [page === undefined ? 1 : page, size === undefined ? 10 : size, status === undefined ? -1 : status])
        if (isLoading)
            return true // answered without a request while another ticket call runs
        ticketsFailed = !fetchResult
        if (fetchResult) {
            var keys = Object.assign({}, fetchedKeys)
            keys[(status === undefined ? -1 : status) + ":" + (page === undefined ? 1 : page) + ":" + (size === undefined ? 10 : size)] = true
            fetchedKeys = keys
            ticketsChanged()
        }
        return fetchResult
    }
    function ensureTickets(page, size, status) { record("ensureTickets", [page, size, status]); ticketsChanged(); return true }
    function hasFetchedTickets(status, page, size) {
        return fetchedKeys[(status === undefined ? -1 : status) + ":" + (page === undefined ? 1 : page) + ":" + (size === undefined ? 10 : size)] === true
    }
    function fetchTicketDetail(ticketId) {
        record("fetchTicketDetail", [ticketId])
        waitIn("fetchTicketDetail")
        detailFailed = !detailResult
        if (detailResult) ticketDetailFetched()
        return detailResult
    }
    function createTicket(title, description) { record("createTicket", [title, description]); waitIn("createTicket"); if (createResult) ticketCreated(createdTicketId); return createResult }
    function createFollow(ticketId, content) { record("createFollow", [ticketId, content]); waitIn("createFollow"); if (followResult) followCreated(); return followResult }
    function createImageFollow(ticketId, imageUrl) {
        record("createImageFollow", [ticketId, String(imageUrl)])
        if (isLoading || isUploadingImage)
            return false // refused at once, without a signal, like the real one
        isUploadingImage = true
        waitIn("createImageFollow")
        if (followResult) followCreated()
        isUploadingImage = false
        return followResult
    }
    // The desktop's picture chooser: answers with `chosenImage` (empty: cancelled).
    property string chosenImage: ""
    function chooseImageFile(title, nameFilter) { record("chooseImageFile", [title, nameFilter]); return chosenImage === "" ? Qt.url("") : Qt.url(chosenImage) }
    function closeTicket(ticketId) { record("closeTicket", [ticketId]); if (closeResult) ticketClosed(); return closeResult }
    function getTicket(index) { return index >= 0 && index < ticketList.length ? ticketList[index] : ({}) }
    function getDetailTicket() { return detail }
    function getFollows() { return follows }
    function invalidateCache() {
        record("invalidateCache", [])
        ticketList = []; detail = ({}); follows = []; fetchedKeys = ({})
        ticketsFailed = false; detailFailed = false
        ticketsChanged()
    }
}
