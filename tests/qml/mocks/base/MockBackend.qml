import QtQuick
import TervoMocks

// Base of every back-end mock: records each call a page makes, so tests can assert it.
// A mock function calls record("name", [args...]) and returns its scripted result. `during[name]`, when
// set, runs inside the call (a test can wait there, as a real call spinning a nested event loop does).
MockObject {
    property var calls: []
    property var during: ({})

    function record(name, args) {
        calls = calls.concat([{ "name": name, "args": args === undefined ? [] : args }])
        const hook = during[name]
        if (hook)
            hook.apply(null, args === undefined ? [] : args)
    }

    function callsOf(name) {
        return calls.filter(function (c) { return c.name === name })
    }

    function callCount(name) {
        return callsOf(name).length
    }

    function lastArgs(name) {
        const list = callsOf(name)
        return list.length ? list[list.length - 1].args : undefined
    }

    function clearCalls() {
        calls = []
    }
}
