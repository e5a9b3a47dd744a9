import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 960
    height: 640
    visible: true
    title: appInfo.name
    color: Theme.appBackgroundColor
}
