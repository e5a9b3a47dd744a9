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
    property string elevationRemedy: ""
    // Why the scripted start failed, as the service names it.
    property string startFailure: ""
    // A change is under way (the real service waits on the engine or the prompt with the window running).
    property bool connectionChanging: false

    // Scripted results.
    property bool selectResult: true
    property bool privilegeResult: true
    property bool resumeResult: false
    // The engine's stop reports an error: ToggleConnection() leaves the service connected.
    property bool stopFails: false
    // The engine's start reports an error: ToggleConnection() leaves the service disconnected.
    property bool startFails: false
    // selectProxy/selectProxyAuto: false when the controller refuses the switch (the engine keeps its node).
    property bool switchResult: true
    // What requestPrivileges*/ leaves in hasPrivileges when it returns true (false: an elevated copy started).
    property bool grantsPrivileges: true
    // The node the running engine really uses: the last switch its controller accepted.
    property string appliedProxy: ""

    signal pendingConnectionResumeStarted(string subscriptionUrl)
    signal connectionLost(string cause)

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
    // As the service does: a running engine shows the new route while its controller answers (a `during`
    // hook is that wait), and when the controller refuses, the route shown before the call comes back.
    function chooseProxy(name, tag, automatic) {
        const shown = [selectedProxy, autoRoute]
        const running = isConnected && selectResult
        if (running) {
            autoRoute = automatic
            selectedProxy = tag
        }
        record(name, [tag])
        if (!selectResult || !switchResult) {
            if (running) {
                selectedProxy = shown[0]
                autoRoute = shown[1]
            }
            return false
        }
        autoRoute = automatic
        selectedProxy = tag
        if (isConnected)
            appliedProxy = tag
        return true
    }
    function selectProxy(tag) { return chooseProxy("selectProxy", tag, false) }
    function selectProxyAuto(tag) { return chooseProxy("selectProxyAuto", tag, true) }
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
