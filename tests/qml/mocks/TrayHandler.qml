import QtQuick
import "base"

// The tray object (`trayHandler`).
MockBackend {
    property bool available: true
    property string closeBehavior: "ask"
    property bool exitRequested: false
    property var menuTranslations: ({})

    signal showWindowRequested()

    function setCloseBehavior(behavior) {
        record("setCloseBehavior", [behavior])
        const value = String(behavior).trim().toLowerCase()
        closeBehavior = value === "tray" || value === "exit" ? value : "ask"
    }
    function setMenuTranslations(map) { record("setMenuTranslations", [map]); menuTranslations = map }
    function minimizeToTray() { record("minimizeToTray"); if (!available) exitApplication() }
    function exitApplication() { record("exitApplication"); exitRequested = true }
    function requestShowWindow() { record("requestShowWindow"); showWindowRequested() }
}
