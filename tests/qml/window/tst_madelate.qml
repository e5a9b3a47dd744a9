import QtQuick
import QtTest
import appclient

// The main view makes each section page, and the menu, the first time it is shown. A page made after
// the back ends already hold its data shows that data at once, as if it had existed all along.
TestCase {
    id: testCase
    name: "MadeLate"
    when: windowShown
    visible: true
    width: 420
    height: 800

    Component {
        id: viewComponent
        MainView {
            width: testCase.width
            height: testCase.height
        }
    }

    function init() {
        auth.isInitializing = false
        auth.isLoggedIn = true
        auth.userEmail = "user@example.com"
        auth.userBalance = 40
        auth.hasUserInfo = true
        auth.userReferCode = "INVITE42"
        subscribeHandler.setPlans([{ id: 77, subscribe_id: 11, replacement: 5, can_reset_traffic: true,
                                     tier: "vip", url: "https://panel.example/sub/vip",
                                     expire_time: Date.UTC(2027, 0, 2, 4, 0), traffic: 1024, download: 0,
                                     upload: 0 }])
        store.hasStoreData = true
        store.isLoading = false
        store.currencySymbol = "$"
        store.subscriptions = [{ id: 11, name: "Premium", unit_price: 15, unit_time: "Month",
                                 discount: [{ quantity: 3, discount: 90 }], replacement: 8, traffic: 0,
                                 reset_cycle: 0, device_limit: 0 }]
        store.paymentMethods = [{ id: 2, name: "Alipay", platform: "alipay", icon_url: "" }]
        store.setOrderPreview(11, 3, 2, { price: 45, amount: 40.5 })
        store.during = ({})
        ticket.ticketList = [{ id: 12, subject: "Cannot reach the route", content: "", status: 1 }]
        ticket.fetchedKeys = ({ "-1:1:50": true })
        announcement.setPageAnnouncements([{ id: 4, title: "Maintenance tonight", content: "" }])
        versionChecker.updateUrl = "https://example.com/site"
        qrCode.text = ""
        Translations.currentLanguage = "en"
        store.clearCalls()
    }

    function child(parentItem, name) {
        const found = findChild(parentItem, name)
        verify(found, name)
        return found
    }

    function test_pageMadeAfterItsData_data() {
        return [
            { tag: "store", section: 1, page: "storePage",
              check: function (page) {
                  compare(page.selectedPaymentIndex, 0)
                  compare(child(child(page, "planRow1"), "planPrice").text, "¥40.50")
                  verify(child(page, "resetTrafficCard").visible)
                  verify(child(page, "resetTrafficMouse").enabled)
              } },
            { tag: "rewards", section: 3, page: "rewardPage",
              check: function (page) {
                  compare(child(page, "inviteCodeText").text, "INVITE42")
                  compare(child(page, "redeemOptionLabel").text, Translations.t("plan_month_card"))
                  verify(child(page, "redeemButton").enabled)
              } },
            { tag: "tickets", section: 2, page: "ticketPage",
              check: function (page) {
                  // The list lays its rows out when it is polished, before the page's first frame.
                  let subject = null
                  tryVerify(function () { subject = findChild(page, "ticketSubject"); return subject !== null }, testHarness.waitMs(10000))
                  tryCompare(subject, "text", "Cannot reach the route", testHarness.waitMs(10000))
              } },
            { tag: "announcements", section: 5, page: "announcementPage",
              check: function (page) {
                  let title = null
                  tryVerify(function () { title = findChild(page, "announcementRowTitle"); return title !== null }, testHarness.waitMs(10000))
                  compare(title.text, "Maintenance tonight")
              } },
            { tag: "site", section: 6, page: "websitePage",
              check: function (page) { compare(qrCode.text, "https://example.com/site") } },
            { tag: "language", section: 4, page: "languagePage",
              check: function (page) { verify(child(child(page, "languageOption_en"), "languageCheck").visible) } },
            { tag: "menu", section: -1, page: "menuPage",
              check: function (page) {
                  verify(child(page, "expiryDateText").text !== "")
                  verify(page.canResetTraffic)
              } }
        ]
    }

    function test_pageMadeAfterItsData(data) {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        verify(!findChild(view, data.page), "made on first show only")
        if (data.section >= 0)
            view.currentSection = data.section
        else
            view.showMenuPage()
        let page = null
        tryVerify(function () { page = findChild(view, data.page); return page !== null && page.visible }, testHarness.waitMs(10000))
        data.check(page)
    }
}
