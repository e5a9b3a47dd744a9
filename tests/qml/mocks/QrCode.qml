import QtQuick
import "base"

// The QR-code images (`qrCode`).
MockBackend {
    property string text: ""
    readonly property string imageDataUrl: ""
    property bool saveResult: true

    signal imageChanged()
    signal qrCodeSaved(string path)
    signal operationFailed(string error)

    onTextChanged: imageChanged()

    function setText(value) { record("setText", [value]); text = value.trim() }
    function saveQrCode() { record("saveQrCode"); return saveResult }
}
