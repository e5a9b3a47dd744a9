#pragma once

// Panel replies as large as their caps, for the window's cost tests: built as bytes (a JSON document of
// that size would cost the test more than the window), and served by the panel of this process in place
// of its own handler.
#include "fakepanel.h"

#include <QByteArray>
#include <QString>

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
