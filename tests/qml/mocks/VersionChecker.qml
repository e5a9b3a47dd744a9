import QtQuick
import "base"

// The version gate (`versionChecker`). Tests call finishCheck() to end a check.
MockBackend {
    property bool isChecking: false
    property bool checked: false
    property bool updateRequired: false
    readonly property bool canUseApp: checked && !isChecking && !updateRequired
    readonly property string currentVersion: "1.1.0"
    property string minimumVersion: ""
    property string updateUrl: ""
    property string errorMessage: ""

    function finishCheck(required, url, error) {
        updateRequired = !!required
        updateUrl = url === undefined ? "" : url
        errorMessage = error === undefined ? "" : error
        checked = true
        isChecking = false
    }

    function checkMinimumSupportedVersion() {
        record("checkMinimumSupportedVersion")
        if (isChecking)
            return
        checked = false
        updateRequired = false
        isChecking = true
    }
    function exitApplication() { record("exitApplication") }
}
