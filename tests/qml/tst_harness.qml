import QtQuick
import QtTest
import appclient

// What every QML test relies on: the mocks, appInfo and the recorded browser openings.
TestCase {
    name: "Harness"

    function test_mocksInstalled_data() {
        return [
            { tag: "auth", object: auth }, { tag: "service", object: service },
            { tag: "subscription", object: subscription }, { tag: "subscribeHandler", object: subscribeHandler },
            { tag: "store", object: store }, { tag: "ticket", object: ticket },
            { tag: "announcement", object: announcement }, { tag: "versionChecker", object: versionChecker },
            { tag: "qrCode", object: qrCode }, { tag: "trayHandler", object: trayHandler }
        ]
    }

    function test_mocksInstalled(data) {
        verify(data.object !== null && data.object !== undefined)
        compare(data.object.objectName, data.tag)
    }

    function test_serviceUpperCaseSlotsAreRecorded() {
        service.clearCalls()
        service.ToggleConnection()
        service.LoadSubscription("http://127.0.0.1/api/subscribe?token=a")
        compare(service.isConnected, true)
        compare(service.callCount("ToggleConnection"), 1)
        compare(service.lastArgs("LoadSubscription"), ["http://127.0.0.1/api/subscribe?token=a"])
        service.ToggleConnection()
        compare(service.isConnected, false)
    }

    function test_appInfoPointsIntoRunSettingsFolder() {
        compare(appInfo.name, "Tervo VPN")
        compare(appInfo.version, "1.1.0")
        verify(appInfo.settingsFilePath.indexOf(testHarness.settingsDir + "/") === 0, appInfo.settingsFilePath)
        compare(String(appInfo.settingsFileUrl), "file://" + appInfo.settingsFilePath)
    }

    function test_openUrlExternallyIsRecorded() {
        testHarness.clearOpenedUrls()
        Qt.openUrlExternally("https://example.com/pay?id=1")
        Qt.openUrlExternally("mailto:help@example.com")
        compare(testHarness.openedUrls, ["https://example.com/pay?id=1", "mailto:help@example.com"])
    }
}
