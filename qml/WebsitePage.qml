import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "SafeUrl.js" as SafeUrl

// The official site's current address, as a QR code the user can save and as a link to open. The
// address comes from the version file.
Item {
    id: websitePage

    property bool active: false

    readonly property int sectionSpacing: 16
    readonly property string officialUrl: {
        const value = versionChecker.updateUrl
        return value === undefined || value === null ? "" : String(value).trim()
    }
    readonly property bool hasOfficialUrl: officialUrl !== ""
    // The version file is outside input: only an http(s) address with a host is handed to the browser.
    readonly property bool canOpenOfficialUrl: SafeUrl.isWebUrl(officialUrl)

    function syncQrCode() {
        qrCode.text = officialUrl
    }

    function displayOfficialUrl() {
        if (!hasOfficialUrl)
            return Translations.t("official_site_url_pending")
        let text = officialUrl.replace(/^https?:\/\//, "")
        while (text.length > 1 && text.charAt(text.length - 1) === "/")
            text = text.substring(0, text.length - 1)
        return text
    }

    function showUnavailable() {
        websiteFlash.showError(Translations.t("official_site_unavailable_title"),
                               Translations.t("error_update_url_unavailable"))
    }

    function openOfficialSite() {
        if (!hasOfficialUrl || !SafeUrl.isWebUrl(officialUrl))
            showUnavailable()
        else if (!SafeUrl.openExternally(officialUrl))
            websiteFlash.showError(Translations.t("browser_not_opened_title"), Translations.t("browser_not_opened_message"))
    }

    function saveQrCode() {
        if (!hasOfficialUrl) {
            showUnavailable()
            return
        }
        qrCode.saveQrCode()
    }

    Component.onCompleted: syncQrCode()
    onOfficialUrlChanged: syncQrCode()

    Connections {
        target: qrCode
        function onQrCodeSaved(location) {
            if (websitePage.active)
                websiteFlash.showSuccess(Translations.t("qr_saved_title"), Translations.t("qr_saved_message"))
        }
        function onOperationFailed(error) {
            if (websitePage.active)
                websiteFlash.showError(Translations.t("qr_save_failed_title"), Translations.t("qr_save_failed_message"))
        }
    }

    Flickable {
        id: websiteFlickable
        objectName: "websiteFlickable"
        anchors.fill: parent
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds
        contentWidth: width
        contentHeight: Math.max(height + 1, websiteColumn.implicitHeight)

        ColumnLayout {
            id: websiteColumn
            width: websiteFlickable.width
            spacing: websitePage.sectionSpacing

            Item {
                Layout.preferredHeight: 8
            }

            Rectangle {
                id: qrFrame
                objectName: "qrFrame"
                readonly property real side: Math.max(0, Math.min(264, websiteFlickable.width - 40))
                Layout.preferredWidth: side
                Layout.preferredHeight: side
                Layout.alignment: Qt.AlignHCenter
                color: "white"
                radius: 8
                border.width: 1
                border.color: Theme.hairlineColor

                Image {
                    id: qrImage
                    objectName: "qrImage"
                    anchors.fill: parent
                    anchors.margins: 8
                    source: qrCode.imageDataUrl
                    fillMode: Image.PreserveAspectFit
                    smooth: false
                    cache: false
                }
            }

            Text {
                objectName: "qrSecurityTitle"
                Layout.fillWidth: true
                text: Translations.t("qr_security_title")
                color: Theme.textColor
                font.pixelSize: 22
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "qrSecurityMessage"
                Layout.fillWidth: true
                text: Translations.t("qr_security_message")
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.3
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            PageButton {
                id: saveQrButton
                objectName: "saveQrButton"
                text: Translations.t("qr_download")
                enabled: websitePage.hasOfficialUrl && qrCode.imageDataUrl !== ""
                onClicked: websitePage.saveQrCode()
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.dividerColor
            }

            Text {
                objectName: "officialSiteTitle"
                Layout.fillWidth: true
                text: Translations.t("official_site_title")
                color: Theme.textColor
                font.pixelSize: Theme.emphasisFontSize
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "officialUrlText"
                Layout.fillWidth: true
                text: websitePage.displayOfficialUrl()
                textFormat: Text.PlainText
                color: websitePage.hasOfficialUrl ? Theme.textColor : Theme.mutedTextColor
                font.pixelSize: Theme.emphasisFontSize + 2
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }

            PageButton {
                id: openWebsiteButton
                objectName: "openWebsiteButton"
                text: Translations.t("official_site_open")
                enabled: websitePage.canOpenOfficialUrl
                onClicked: websitePage.openOfficialSite()
            }

            Item {
                Layout.preferredHeight: 8
            }
        }
    }

    FlashMessage {
        id: websiteFlash
        objectName: "websiteFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
    }

    component PageButton: Button {
        id: pageButton

        Layout.preferredWidth: Math.max(0, Math.min(360, websiteFlickable.width - 32))
        Layout.preferredHeight: Theme.menuItemHeight
        Layout.alignment: Qt.AlignHCenter
        hoverEnabled: enabled
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        HoverHandler {
            enabled: pageButton.enabled
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: !pageButton.enabled ? Theme.authButtonDisabledColor
                 : pageButton.down ? Theme.authAccentPressedColor
                 : pageButton.hovered ? Theme.authAccentHoverColor
                 : Theme.authAccentColor
        }

        contentItem: Text {
            text: pageButton.text
            color: Theme.authButtonTextColor
            font.pixelSize: Theme.sectionFontSize
            font.weight: Theme.emphasisFontWeight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        FocusRing {
            cornerRadius: Theme.menuItemRadius
        }
    }
}
