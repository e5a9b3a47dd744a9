import QtQuick
import "base"

// The connection service (`service`). ToggleConnection() and LoadSubscription(url) reach
// toggleConnection() and loadSubscription(url) through MockObject; calls are recorded under the real names.
// As the real service, a change (start, stop, privilege request, switch while connected) returns whether
// it began and tells its end with connectionChangeFinished(change, result); connectionChanging holds
// meanwhile, and `during[name]` runs then. The end comes before the call returns, or, with
// `holdChanges`, when the test calls finishChange() (or endSession() gives the change up).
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
    // Its name, as connectionChangeFinished tells it; "" while none runs.
    property string connectionChange: ""
    // The TUN helper last let go without an answer (a stop or a session end told "unanswered").
    property int unansweredHelper: 0
    // The change under way waits for finishChange(): { change, apply } (apply() makes its result).
    property bool holdChanges: false
    property var heldChange: null
    property bool sessionEnding: false

    // Scripted results.
    property bool selectResult: true
    property bool privilegeResult: true
    property bool resumeResult: false
    // The engine's stop reports an error: ToggleConnection() leaves the service connected.
    property bool stopFails: false
    // The TUN helper does not answer a stop: it is let go (the tunnel shown stopped) and the stop, or the
    // session end that ran it, tells "unanswered".
    property bool helperAnswers: true
    property bool sessionLeftHelper: false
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
    signal connectionChangeFinished(string change, string result)

    // No change runs or is held, the session's end and the helper as they start: between tests.
    function resetChanges() {
        connectionChanging = false
        connectionChange = ""
        unansweredHelper = 0
        helperAnswers = true
        sessionLeftHelper = false
        holdChanges = false
        heldChange = null
        sessionEnding = false
    }
    // Begins a change as the service does (refused while one runs), records the call while it runs and
    // ends it unless the test holds it.
    function runChange(name, args, change, apply) {
        if (connectionChanging || sessionEnding) {
            record(name, args)
            return false
        }
        connectionChange = change
        connectionChanging = true
        heldChange = { "change": change, "apply": apply }
        record(name, args)
        if (!holdChanges)
            finishChange()
        return true
    }
    // Ends the held change with its own result, or with `result` ("abandoned" when given up).
    function finishChange(result) {
        const held = heldChange
        if (!held)
            return
        heldChange = null
        const outcome = result !== undefined ? result : held.apply()
        connectionChange = ""
        connectionChanging = false
        connectionChangeFinished(held.change, outcome)
        if (sessionEnding && !connectionChanging)
            continueSessionEnd()
    }
    function endSession() {
        record("endSession")
        if (!connectionChanging && !isConnected)
            return false
        sessionEnding = true
        if (connectionChanging) {
            if (heldChange && heldChange.change !== "stop")
                finishChange("abandoned")
        } else {
            continueSessionEnd()
        }
        return true
    }
    function continueSessionEnd() {
        if (isConnected && !stopFails) {
            stopTunnel()
            if (!helperAnswers)
                letHelperGo()
        }
        sessionEnding = false
        const left = sessionLeftHelper
        sessionLeftHelper = false
        connectionChangeFinished("end", isConnected ? "failed" : left ? "unanswered" : "ok")
    }
    function letHelperGo() {
        unansweredHelper = 4242
        if (sessionEnding)
            sessionLeftHelper = true
    }
    function stopTunnel() {
        isConnected = false
        selectedProxy = ""
        autoRoute = false
    }

    function toggleConnection() {
        const stopping = isConnected
        return runChange("ToggleConnection", [], stopping ? "stop" : "start", function () {
            if (stopping ? stopFails : startFails)
                return "failed"
            if (stopping)
                stopTunnel()
            else
                isConnected = true
            if (stopping && !helperAnswers) {
                letHelperGo()
                return "unanswered"
            }
            return "ok"
        })
    }
    function loadSubscription(subUrl) { record("LoadSubscription", [subUrl]) }
    // As the service does: a running engine shows the new route while its controller answers (the
    // change's `during` hook and hold are that wait), and when the controller refuses, the route shown
    // before the call comes back. Not connected, the choice is taken at once.
    function chooseProxy(name, tag, automatic) {
        if (!isConnected) {
            record(name, [tag])
            if (!selectResult)
                return false
            autoRoute = automatic
            selectedProxy = tag
            return true
        }
        if (!selectResult) {
            record(name, [tag])
            return false
        }
        const shown = [selectedProxy, autoRoute]
        const restore = function () {
            selectedProxy = shown[0]
            autoRoute = shown[1]
        }
        if (connectionChanging || sessionEnding) {
            record(name, [tag])
            return false
        }
        autoRoute = automatic
        selectedProxy = tag
        return runChange(name, [tag], "switch", function () {
            if (!switchResult) {
                restore()
                return "failed"
            }
            appliedProxy = tag
            return "ok"
        })
    }
    function selectProxy(tag) { return chooseProxy("selectProxy", tag, false) }
    function selectProxyAuto(tag) { return chooseProxy("selectProxyAuto", tag, true) }
    function selectSubscription(name) { record("selectSubscription", [name]); if (selectResult) selectedSubscription = name; return selectResult }
    function grant() {
        if (privilegeResult && grantsPrivileges)
            hasPrivileges = true
        return privilegeResult ? "ok" : "failed"
    }
    function requestPrivileges() { return runChange("requestPrivileges", [], "elevation", grant) }
    function requestPrivilegesWithPassword(password) {
        return runChange("requestPrivilegesWithPassword", [password], "elevation", grant)
    }
    function preparePendingConnection(subUrl) { record("preparePendingConnection", [subUrl]) }
    function clearPendingConnection() { record("clearPendingConnection") }
    function resumePendingConnection() { record("resumePendingConnection"); return resumeResult }
}
