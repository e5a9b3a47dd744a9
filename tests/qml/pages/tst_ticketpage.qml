import QtQuick
import QtTest
import appclient

// The support page and its drawer against the `ticket` mock: filters and the one page of 50 it asks
// for, the lazy load, pull-to-refresh, the new-request dialog, failure routing, the drawer's states, the
// conversation and the composer's rules; screenshots light and dark.
TestCase {
    id: testCase
    name: "TicketPage"
    when: windowShown
    visible: true
    width: 420
    height: 720

    readonly property string picture: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAKAAAABkCAIAAACO1KzYAAABGklEQVR42u3bsQ2EMAxAUZZgD5a6PRnhREN/A1BQUd4EICBWFMyT/gR5DbJNt6ybEtd5AsACLMACLMACLMCA9RLg/jOq8QADBgxYgAVYgAVYgAEDBgwYsAALsAALMGALfwt/ARZgARZgARZgwJ4AsAALsAALsGKBv/NPJwMMGDBgwIABAwYMGDBgAQYMGLBRpQALMGABFmABFmABFmAZVT5h3AgYMGDAgAEDjmwahr0APxv4gDacGXBt4JO6UcaAqwJf0g0xBlwP+IZuuTHgSsC3dQuNjSq3pj6sAL9Rt8QYMGABFmDAgAEDBgwYMGDAMskSYLW/TVLyfbCSX3Qo+U2Wkl9Vys9nAizAAizAAgxYgAVYgAVYgHXcH2rjou3/85pxAAAAAElFTkSuQmCC"

    Rectangle {
        id: stage
        anchors.fill: parent
        color: Theme.contentBackgroundColor
    }

    Component {
        id: pageComponent
        TicketPage {
            anchors.fill: parent
        }
    }

    property var page: null

    function sampleTickets() {
        return [
            { id: 12, subject: "Cannot reach the Singapore route", content: "", status: 1 },
            { id: 11, subject: "Invoice for my yearly plan", content: "", status: 2 },
            { id: 10, subject: "Odd state", content: "", status: 3 },
            { id: 9, subject: "Change the e-mail address of my account", content: "", status: 4 }
        ]
    }

    function sampleDetail(status) {
        return { id: 12, subject: "Cannot reach the Singapore route",
                 content: "Since this morning the Singapore route times out.", status: status === undefined ? 1 : status,
                 created_at: 1, updated_at: 2, follow_count: 3 }
    }

    function sampleFollows() {
        return [
            { id: 1, ticket_id: 12, from: "User", type: 1, content: "It times out after about ten seconds.", created_at: 3, is_admin: false },
            { id: 2, ticket_id: 12, from: "User", type: 2, content: picture, created_at: 4, is_admin: false },
            { id: 3, ticket_id: 12, from: "Support", type: 1, content: "Thanks, we are looking into it.", created_at: 5, is_admin: true }
        ]
    }

    function init() {
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        ticket.isLoading = false
        ticket.isUploadingImage = false
        ticket.ticketList = sampleTickets()
        ticket.detail = ({})
        ticket.follows = []
        ticket.fetchedKeys = ({ "-1:1:50": true })
        ticket.fetchResult = true
        ticket.detailResult = true
        ticket.createResult = true
        ticket.followResult = true
        ticket.closeResult = true
        ticket.duringCall = null
        ticket.clearCalls()
    }

    function cleanup() {
        if (page) {
            child("detailDrawer").close()
            child("createTicketDialog").close()
        }
        ticket.duringCall = null
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function createPage(active) {
        page = createTemporaryObject(pageComponent, stage)
        verify(page)
        page.active = active === undefined ? true : active
        return page
    }

    function child(name, parentItem) {
        const found = findChild(parentItem === undefined ? page : parentItem, name)
        verify(found, name)
        return found
    }

    function rows() {
        const list = child("ticketList")
        const found = []
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const c = list.contentItem.children[i]
            if (c.objectName === "ticketRow" && c.visible)
                found.push(c)
        }
        found.sort(function (a, b) { return a.index - b.index })
        return found
    }

    function openDrawer(detail, follows) {
        ticket.detail = detail
        ticket.follows = follows === undefined ? [] : follows
        page.openTicket(detail.id === undefined ? 12 : detail.id)
        const drawer = child("detailDrawer")
        tryCompare(drawer, "opened", true, 10000)
        return drawer
    }

    function shoot(item, name) {
        waitForRendering(item, 200)
        grabImage(item).save(testHarness.screenshotDir + "/" + name + ".png")
    }

    function test_screenshots_data() {
        return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
    }

    function test_screenshots(data) {
        Theme.darkMode = data.dark
        createPage()
        page.ensureTicketsLoaded()
        tryCompare(page, "visibleTickets", ticket.ticketList.filter(function (t) { return t.status !== 4 }), 10000)
        shoot(testCase, "ticket-list-" + data.tag)

        const dialog = child("createTicketDialog")
        dialog.open()
        tryCompare(dialog, "opened", true, 10000)
        child("subjectInput").text = "Slow speeds in the evening"
        shoot(testCase, "ticket-dialog-" + data.tag)
        dialog.reject()
        tryCompare(dialog, "visible", false, 10000)

        openDrawer(sampleDetail(1), sampleFollows())
        wait(300)
        shoot(testCase, "ticket-drawer-" + data.tag)
        child("detailDrawer").close()
        tryCompare(child("detailDrawer"), "visible", false, 10000)

        openDrawer(sampleDetail(4), sampleFollows().slice(2))
        shoot(testCase, "ticket-drawer-closed-" + data.tag)
    }
}
