#pragma once

// Panel replies built as bytes (a JSON document as large as a reply's cap would cost the test more than
// what it tests), and served by the panel of this process in place of its own handler.
#include "fakepanel.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The announcement-list reply of `count` shown notices of about 122 bytes each, not popups, the first
// titled `firstTitle`.
inline QByteArray noticeListBody(int count, const QByteArray& firstTitle, int firstId) {
    QByteArray list;
    list.reserve(qsizetype(count) * 130);
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(firstId + i);
        list += (i ? ",{\"id\":" : "{\"id\":") + id + ",\"title\":\"" + (i ? "Notice " + id : firstTitle) +
                "\",\"content\":\"<p>The text of notice " + id +
                ".</p>\",\"show\":true,\"pinned\":false,\"popup\":false}";
    }
    return successEnvelope("{\"total\":" + QByteArray::number(count) + ",\"announcements\":[" + list + "]}");
}

// Base64 of `count` share links of about 70 bytes, each node a cluster of its own.
inline QByteArray shareLinkBody(int count) {
    QByteArray text;
    text.reserve(qsizetype(count) * 72);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "vless://0b7c2a52-8f3e-4c55-9a51-2f0c1d9e4b7a@h" + n + ":443#N" + n + "-VIP\n";
    }
    return text.toBase64();
}

// The plan-list reply of `count` usable plans, each record about 700 bytes.
inline QByteArray planListBody(int count) {
    const QString description = QStringLiteral("Unlimited routes in every region, ").repeated(12);
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(QJsonObject{{"id", i + 1},
                                {"user_id", 1},
                                {"order_id", 1000 + i},
                                {"subscribe_id", 3},
                                {"subscribe", QJsonObject{{"id", 3},
                                                          {"name", QStringLiteral("Plan %1").arg(i)},
                                                          {"description", description},
                                                          {"traffic", 107374182400LL},
                                                          {"device_limit", 3},
                                                          {"reset_cycle", 1}}},
                                {"start_time", 1700000000},
                                {"expire_time", 0},
                                {"traffic", 107374182400LL},
                                {"download", 0},
                                {"upload", 0},
                                {"token", QStringLiteral("plan-token-%1").arg(i)},
                                {"status", 1},
                                {"created_at", 1700000000 + i},
                                {"updated_at", 1700000000 + i},
                                {"is_try_out", false}});
    }
    const QJsonObject reply{{"msg", "success"}, {"data", QJsonObject{{"list", list}, {"total", count}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
