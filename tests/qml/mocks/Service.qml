import QtQuick
import "base"

// The connection service (`service`). ToggleConnection() and LoadSubscription(url) reach
// toggleConnection() and loadSubscription(url) through MockObject; calls are recorded under the real names.
MockBackend {
    property bool isConnected: false
    property var proxyTags: []
    property string selectedSubscription: ""
    property string selectedProxy: ""
    property bool autoRoute: false
    property bool tunEnabled: false
    onTunEnabledChanged: record("tunEnabled=" + tunEnabled)
    property bool hasPrivileges: true
    property bool canRequestPrivileges: true
    property string elevationExplanation: ""
    property bool usesNativeVpnApi: false
    property bool requiresPasswordInput: false
    property string elevationFailure: ""

    // Scripted results.
    property bool selectResult: true
    property bool privilegeResult: true
    property bool resumeResult: false
    // The engine's stop reports an error: ToggleConnection() leaves the service connected.
    property bool stopFails: false
    // The engine's start reports an error: ToggleConnection() leaves the service disconnected.
    property bool startFails: false
    // selectProxy/selectProxyAuto: false when the controller refuses the switch (nothing changes).
    property bool switchResult: true
    // What requestPrivileges*/ leaves in hasPrivileges when it returns true (false: an elevated copy started).
    property bool grantsPrivileges: true

    signal pendingConnectionResumeStarted(string subscriptionUrl)

    function toggleConnection() {
        record("ToggleConnection")
        if (isConnected ? stopFails : startFails)
            return
        isConnected = !isConnected
        if (!isConnected) {
            selectedProxy = ""
            autoRoute = false
        }
    }
    function loadSubscription(subUrl) { record("LoadSubscription", [subUrl]) }
    function chooseProxy(tag, automatic) {
        if (!selectResult || !switchResult)
            return false
        autoRoute = automatic
        selectedProxy = tag
        return true
    }
    function selectProxy(tag) { record("selectProxy", [tag]); return chooseProxy(tag, false) }
    function selectProxyAuto(tag) { record("selectProxyAuto", [tag]); return chooseProxy(tag, true) }
    function selectSubscription(name) { record("selectSubscription", [name]); if (selectResult) selectedSubscription = name; return selectResult }
    function grant() {
        if (privilegeResult && grantsPrivileges)
            hasPrivileges = true
        return privilegeResult
    }
    function requestPrivileges() { record("requestPrivileges"); return grant() }
    function requestPrivilegesWithPassword(password) { record("requestPrivilegesWithPassword", [password]); return grant() }
    function preparePendingConnection(subUrl) { record("preparePendingConnection", [subUrl]) }
    function clearPendingConnection() { record("clearPendingConnection") }
    function resumePendingConnection() { record("resumePendingConnection"); return resumeResult }
}
