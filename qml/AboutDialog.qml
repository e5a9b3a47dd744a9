import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "SafeUrl.js" as SafeUrl

// What the application is: logo, name, version, the legal pages of the official site and the
// copyright line.
Dialog {
    id: aboutDialog

    readonly property string legalBaseUrl: normalizedBaseUrl(versionChecker.updateUrl)
    readonly property string termsUrl: legalBaseUrl !== "" ? legalBaseUrl + "/en/docs/terms-of-service" : ""
    readonly property string privacyUrl: legalBaseUrl !== "" ? legalBaseUrl + "/en/docs/privacy-policy" : ""

    function normalizedBaseUrl(url) {
        let text = url === undefined || url === null ? "" : String(url)
        while (text.length > 0 && text.charAt(text.length - 1) === "/")
            text = text.substring(0, text.length - 1)
        return text
    }

    // The site address comes from the version file: only an http(s) address with a host is opened.
    function openLink(url) {
        if (SafeUrl.isWebUrl(url) && !SafeUrl.openExternally(url))
            noBrowserAnswered()
    }

    signal noBrowserAnswered()

    modal: true
    anchors.centerIn: parent
    width: 360
    padding: 0
    // Escape reaches a popup only while it holds the focus.
    focus: true
    header: null
    footer: null
    Overlay.modal: Theme.modalLayer

    // Closing is the dialog's default: the keyboard starts on the close button, and goes back to where
    // it was when the dialog closes.
    onOpened: closeXButton.forceActiveFocus()

    ModalFocus { popup: aboutDialog }

    background: Rectangle {
        color: Theme.elevatedSurfaceColor
        radius: 14
        border.width: 1
        border.color: Theme.hairlineColor
    }

    contentItem: Item {
        implicitHeight: aboutColumn.implicitHeight + 48

        Button {
            id: closeXButton
            objectName: "aboutCloseButton"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.topMargin: 12
            anchors.leftMargin: 12
            width: 36
            height: 36
            hoverEnabled: true
            padding: 0
            Accessible.name: Translations.t("close")
            onClicked: aboutDialog.close()

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            background: Rectangle {
                radius: 12
                color: closeXButton.down ? Theme.activeBackgroundColor
                                         : closeXButton.hovered ? Theme.hoverBackgroundColor : "transparent"
            }

            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    source: "qrc:/icons/close.svg"
                    tint: Theme.iconColor
                }
            }

            FocusRing {
                cornerRadius: 12
            }
        }

        ColumnLayout {
            id: aboutColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 24
            spacing: 18

            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/branding/logo.svg"
                sourceSize.width: 64
                sourceSize.height: 64
                smooth: true
            }

            Text {
                objectName: "aboutName"
                Layout.alignment: Qt.AlignHCenter
                text: appInfo.name
                color: Theme.textColor
                font.pixelSize: 20
                font.weight: Theme.emphasisFontWeight
            }

            Text {
                objectName: "aboutVersion"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -8
                text: Translations.t("version_label") + " " + appInfo.version
                color: Theme.textColor
                font.pixelSize: 14
                font.weight: Font.Normal
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                spacing: 0

                LinkRow {
                    id: termsRow
                    objectName: "termsRow"
                    label: Translations.t("view_terms")
                    onClicked: aboutDialog.openLink(aboutDialog.termsUrl)
                }

                LinkRow {
                    id: privacyRow
                    objectName: "privacyRow"
                    label: Translations.t("view_privacy")
                    onClicked: aboutDialog.openLink(aboutDialog.privacyUrl)
                }
            }

            Text {
                objectName: "aboutCopyright"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                text: Translations.t("copyright_template").replace("%1", String(new Date().getFullYear()))
                                                          .replace("%2", appInfo.name)
                color: Theme.mutedTextColor
                font.pixelSize: 12
            }
        }
    }

    component LinkRow: ItemDelegate {
        id: row

        property string label: ""

        Layout.fillWidth: true
        Layout.preferredHeight: 44
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            radius: 8
            color: row.hovered ? Theme.hoverBackgroundColor : "transparent"
        }

        contentItem: RowLayout {
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.alignment: Qt.AlignVCenter
                text: row.label
                color: Theme.textColor
                font.pixelSize: Theme.bodyFontSize
            }

            AppIcon {
                Layout.rightMargin: 8
                implicitWidth: 16
                implicitHeight: 16
                source: "qrc:/icons/chevron-right.svg"
                tint: Theme.mutedTextColor
            }
        }

        FocusRing {}
    }
}
