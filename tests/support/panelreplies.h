#pragma once

// Panel replies built as bytes (a JSON document as large as a reply's cap would cost the test more than
// what it tests), and served by the panel of this process in place of its own handler.
#include "fakepanel.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// The path the panel serves an endpoint of the app's requests on.
inline QString pathOf(const QString& endpoint) {
    return QUrl(endpoint).path();
}

// The panel's success envelope around the JSON `data`.
inline QByteArray successEnvelope(const QByteArray& data) {
    return "{\"msg\":\"success\",\"data\":" + data + '}';
}

// `panel` answers GET `path` with the JSON `body` from now on.
inline void serveJson(FakePanel& panel, const QString& path, const QByteArray& body) {
    panel.setHandler("GET", path, [body](const FakePanelRequest&) {
        return FakePanelReply::raw(body, 200, "application/json");
    });
}
