pragma Singleton
import QtQuick

// Design tokens of the interface, with a light and a dark palette. The palette choice lives in the
// platform's default settings store of the application, not in the INI file. Its settings object is made
// at run time: this singleton importing its own module would make the module's singletons load each other.
QtObject {
    id: theme

    // The stored choice, read as the singleton is made; a change is stored.
    readonly property QtObject themeSettings: Qt.createQmlObject(
        'import appclient; StoredSettings { category: "Theme" }', theme, "ThemeSettings")
    property bool darkMode: String(themeSettings.value("darkMode", false)) === "true"
    onDarkModeChanged: themeSettings.setValue("darkMode", darkMode)

    readonly property color accentColor: darkMode ? "#7cb6ff" : "#1565c0"
    readonly property color accentStrongColor: darkMode ? "#9cc8ff" : "#0d4ea0"
    readonly property color textColor: darkMode ? "#f3f7ff" : "#171717"
    readonly property color mutedTextColor: darkMode ? "#8fa1bd" : "#6f7886"
    readonly property color subtleTextColor: darkMode ? "#5d6f8d" : "#9aa6b5"
    readonly property color iconColor: darkMode ? "#f3f7ff" : "#3a4555"
    readonly property color iconDisabledColor: darkMode ? "#4f617c" : "#b2bcc8"
    readonly property color appBackgroundColor: darkMode ? "#181818" : "#eef2f8"
    readonly property color contentBackgroundColor: darkMode ? "#181818" : "#ffffff"
    readonly property color surfaceColor: darkMode ? "#222222" : "#ffffff"
    readonly property color elevatedSurfaceColor: darkMode ? "#2b2b2b" : "#ffffff"
    readonly property color dividerColor: darkMode ? "#343434" : "#d0d0d0"
    readonly property color hairlineColor: darkMode ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color activeBackgroundColor: darkMode ? "#2a394d" : "#e3edf8"
    readonly property color hoverBackgroundColor: darkMode ? "#202833" : "#eef4fb"
    // Same RGB as hoverBackgroundColor with alpha 0, so an animation towards it fades the alpha only.
    readonly property color hoverBackgroundTransparentColor: darkMode ? Qt.rgba(32 / 255, 40 / 255, 51 / 255, 0)
                                                                       : Qt.rgba(238 / 255, 244 / 255, 251 / 255, 0)

    readonly property color authShellColor: contentBackgroundColor
    readonly property color authTextColor: darkMode ? textColor : "#162132"
    readonly property color authMutedTextColor: darkMode ? "#a3a3a3" : "#66768f"
    readonly property color authPlaceholderColor: darkMode ? "#8c8c8c" : "#8ea0ba"
    readonly property color authFieldFillColor: darkMode ? elevatedSurfaceColor : "#f7faff"
    readonly property color authFieldDisabledFillColor: darkMode ? "#1f1f1f" : "#f0f3f8"
    readonly property color authFieldBorderColor: darkMode ? "#4a4a4a" : "#d7e0ee"
    readonly property color authDividerColor: darkMode ? dividerColor : "#e5ebf4"
    // One primary button everywhere: the account views and the official-site page fill theirs with the
    // main accent, and label it as every filled accent shape is labelled.
    readonly property color authAccentColor: accentColor
    readonly property color authAccentStrongColor: "#1f5fd5"
    readonly property color authAccentHoverColor: accentStrongColor
    readonly property color authAccentPressedColor: accentStrongColor
    readonly property color authButtonDisabledColor: darkMode ? "#3a3a3a" : "#b9c7de"
    readonly property color authButtonTextColor: darkMode ? "#0b1322" : "#ffffff"
    readonly property color authErrorBackgroundColor: darkMode ? "#35191c" : "#fff3f2"
    readonly property color authErrorBorderColor: darkMode ? "#7a3b43" : "#f1c5c0"
    readonly property color authErrorTextColor: darkMode ? "#ffb0ad" : "#bf4b41"
    readonly property color authSuccessBackgroundColor: darkMode ? "#15301f" : "#eaf7ee"
    readonly property color authSuccessBorderColor: darkMode ? "#3b6f4d" : "#bee0c8"
    readonly property color authSuccessTextColor: darkMode ? "#9ad9af" : "#2c7a3f"

    readonly property color ownBubbleColor: darkMode ? "#3eb575" : "#95ec69"
    readonly property color otherBubbleColor: darkMode ? "#2c2c2c" : "#ededed"
    // Keyboard focus ring: at least 3 : 1 against every surface of its palette.
    readonly property color focusRingColor: darkMode ? "#7cb6ff" : "#1565c0"
    // Busy indicators: at least 3 : 1 against their backdrop, busyBackdropColor.
    readonly property color busyIndicatorColor: accentColor
    readonly property color busyBackdropColor: elevatedSurfaceColor
    // The layer under modal dialogs dims the window in both palettes.
    readonly property color modalLayerColor: darkMode ? Qt.rgba(0, 0, 0, 0.62) : Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.5)
    readonly property Component modalLayer: Component {
        Rectangle {
            objectName: "modalLayer"
            color: Theme.modalLayerColor
        }
    }
    readonly property color dangerColor: darkMode ? "#ff8a8a" : "#d23030"
    readonly property color successColor: darkMode ? "#5fd3a0" : "#0aa388"

    readonly property int menuItemRadius: 14
    readonly property int menuItemHeight: 52
    readonly property int metaFontSize: 12
    readonly property int bodyFontSize: 15
    readonly property int emphasisFontSize: 16
    readonly property int sectionFontSize: 15
    readonly property int captionFontSize: 12

    readonly property int bodyFontWeight: Font.Normal
    readonly property int emphasisFontWeight: Font.Medium
    readonly property int strongFontWeight: Font.DemiBold
}
