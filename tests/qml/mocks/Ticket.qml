import QtQuick
import "base"

// The ticket back end (`ticket`). Tests fill `ticketList`, `detail` and `follows`, and script the results
// of the calls through the `*Result` properties; a call answers at once, like the real synchronous one.
MockBackend {
    property bool isLoading: false
    property int ticketCount: ticketList.length
    property int totalTickets: ticketList.length
    property int currentPage: 1
    property int pageSize: 10
    property bool isUploadingImage: false

    property var ticketList: [] // maps with id, subject, content, status, created_at, updated_at
    property var detail: ({})  // the detail map (empty: none loaded)
    property var follows: []   // maps with id, ticket_id, from, type, content, created_at, is_admin
    property var fetchedKeys: ({}) // "status:page:size" -> true
    property bool fetchResult: true
    property bool detailResult: true
    property bool createResult: true
    property bool followResult: true
    property bool closeResult: true
    property int createdTicketId: 1

    signal ticketsChanged()
    signal ticketDetailFetched()
    signal ticketCreated(int ticketId)
    signal followCreated()
    signal ticketClosed()
    signal operationFailed(string error)

    function fetchTickets(page, size, status) {
        record("fetchTickets", [page === undefined ? 1 : page, size === undefined ? 10 : size, status === undefined ? -1 : status])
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
    function fetchTicketDetail(ticketId) { record("fetchTicketDetail", [ticketId]); if (detailResult) ticketDetailFetched(); return detailResult }
    function createTicket(title, description) { record("createTicket", [title, description]); if (createResult) ticketCreated(createdTicketId); return createResult }
    function createFollow(ticketId, content) { record("createFollow", [ticketId, content]); if (followResult) followCreated(); return followResult }
    function createImageFollow(ticketId, imageUrl) { record("createImageFollow", [ticketId, String(imageUrl)]); if (followResult) followCreated(); return followResult }
    function closeTicket(ticketId) { record("closeTicket", [ticketId]); if (closeResult) ticketClosed(); return closeResult }
    function getTicket(index) { return index >= 0 && index < ticketList.length ? ticketList[index] : ({}) }
    function getDetailTicket() { return detail }
    function getFollows() { return follows }
    function invalidateCache() { record("invalidateCache", []); ticketList = []; detail = ({}); follows = []; fetchedKeys = ({}); ticketsChanged() }
}
