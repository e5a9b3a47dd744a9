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
    property bool hasPrivileges: true
    property bool canRequestPrivileges: true
    property string elevationExplanation: ""
    property bool usesNativeVpnApi: false
    property bool requiresPasswordInput: false

    // Scripted results.
    property bool selectResult: true
    property bool privilegeResult: true
    property bool resumeResult: false
    // The engine's stop reports an error: ToggleConnection() leaves the service connected.
    property bool stopFails: false

    signal pendingConnectionResumeStarted(string subscriptionUrl)

    function toggleConnection() { record("ToggleConnection"); if (!(isConnected && stopFails)) isConnected = !isConnected }
    function loadSubscription(subUrl) { record("LoadSubscription", [subUrl]) }
    function selectProxy(tag) { record("selectProxy", [tag]); if (selectResult) { autoRoute = false; selectedProxy = tag } return selectResult }
    function selectProxyAuto(tag) { record("selectProxyAuto", [tag]); if (selectResult) { autoRoute = true; selectedProxy = tag } return selectResult }
    function selectSubscription(name) { record("selectSubscription", [name]); if (selectResult) selectedSubscription = name; return selectResult }
    function requestPrivileges() { record("requestPrivileges"); return privilegeResult }
    function requestPrivilegesWithPassword(password) { record("requestPrivilegesWithPassword", [password]); return privilegeResult }
    function preparePendingConnection(subUrl) { record("preparePendingConnection", [subUrl]) }
    function clearPendingConnection() { record("clearPendingConnection") }
    function resumePendingConnection() { record("resumePendingConnection"); return resumeResult }
}
