import QtQuick
import "base"

// The ticket back end (`ticket`).
MockBackend {
    property bool isLoading: false
    property int ticketCount: 0
    property int totalTickets: 0
    property int currentPage: 1
    property int pageSize: 10
    property bool isUploadingImage: false

    signal ticketsChanged()
    signal operationFailed(string error)

    function fetchTickets(page, size, status) { record("fetchTickets", [page === undefined ? 1 : page, size === undefined ? 10 : size, status === undefined ? -1 : status]); return true }
    function ensureTickets(page, size, status) { record("ensureTickets", [page, size, status]); return true }
}
