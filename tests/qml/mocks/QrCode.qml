import QtQuick
import "base"

// The QR-code images (`qrCode`). Every text renders to the same small QR picture of a web address,
// so pages can show a real image; `encodeFails` makes a rendering fail as a text too long for any
// QR version does, `saveCancelled`/`saveResult` script the save dialog.
MockBackend {
    property string text: ""
    property string imageDataUrl: ""
    property bool encodeFails: false
    property bool saveCancelled: false
    property bool saveResult: true
    property int renderCount: 0
    readonly property string sampleImageDataUrl: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACEAAAAhAQMAAABtKlAsAAAABlBMVEX///8AAABVwtN+AAAACXBIWXMAAA9hAAAPYQGoP6dpAAAAkklEQVQImWNgwAH433z+wcDAofSJg4GBe82uF0ByvRGIXGgFJDm0LgHF+V+tBqph4FwAJFgr72cAxW8zAcVZl3fMYGDg9bjRwMDAp7sugoGB+Vo7UJZzx/sVDAxsXBETgOIm8g+A2nh+nACa81rqBlCvbsYHoPnL+4Ei3CsKgbLcSw4C1XNonnMAqnn6XwKXWxkApmMq0M1iuQIAAAAASUVORK5CYII="

    signal imageChanged()
    signal qrCodeSaved(string path)
    signal operationFailed(string error)

    onTextChanged: {
        ++renderCount
        imageDataUrl = text === "" || encodeFails ? "" : sampleImageDataUrl
        if (text !== "" && encodeFails)
            operationFailed("Data too long")
        imageChanged()
    }

    function setText(value) { record("setText", [value]); text = value.trim() }
    function saveQrCode() {
        record("saveQrCode")
        if (imageDataUrl === "") {
            operationFailed("QR code is unavailable")
            return false
        }
        if (saveCancelled)
            return false
        if (!saveResult) {
            operationFailed("Failed to save QR code")
            return false
        }
        qrCodeSaved(testHarness.settingsDir + "/Tervo VPN.png")
        return true
    }
}
