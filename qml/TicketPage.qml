import QtQuick

// Stand-in for the support page until its own task lands: its host interface and the deferred load.
Item {
    id: ticketPage

    property bool active: false
    property bool pendingTicketLoad: false

    function stopDeferredLoad() {
        deferredTicketTimer.stop()
        pendingTicketLoad = false
    }

    function ensureTicketsLoaded() {
        if (!auth.isLoggedIn) {
            stopDeferredLoad()
            return
        }
        pendingTicketLoad = true
        deferredTicketTimer.restart()
    }

    onActiveChanged: {
        if (active && auth.isLoggedIn)
            ensureTicketsLoaded()
        else if (!active)
            stopDeferredLoad()
    }

    Timer {
        id: deferredTicketTimer
        interval: 280
        repeat: false
        onTriggered: {
            ticketPage.pendingTicketLoad = false
            if (ticketPage.active)
                ticket.ensureTickets(1, 50, -1)
        }
    }
}
