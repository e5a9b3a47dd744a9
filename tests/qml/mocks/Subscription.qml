import QtQuick
import "base"

// The subscription store (`subscription`).
MockBackend {
    property var subscriptionNames: []

    function hasSubscription(url) { record("hasSubscription", [url]); return subscriptionNames.indexOf(url) >= 0 }
}
