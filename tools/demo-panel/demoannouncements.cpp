/*
 * Answers the announcement list request from a fixed array: check the session, filter, cut out one
 * page, reply.
 */
#include "demoannouncements.h"

#include "api.h"

#include <QJsonObject>
#include <QUrl>

#include <algorithm>

void installDemoAnnouncements(FakePanel& panel, const QJsonArray& announcements,
                              std::function<bool(const FakePanelRequest&)> isSignedIn) {
    const QString path = QUrl(ApiEndpoints::Announcement::List, QUrl::TolerantMode).path();
    panel.setHandler("GET", path, [announcements, isSignedIn](const FakePanelRequest& request) {
        if (!isSignedIn(request))
            return FakePanelReply::error(401, QStringLiteral("invalid access"));
        const bool popupOnly = request.queryItem(QStringLiteral("popup")) == QLatin1String("true");
        // Absent or unreadable numbers parse as 0, so page falls back to 1 and size to 1, not to a
        // larger default.
        const int page = std::max(1, request.queryItem(QStringLiteral("page")).toInt());
        const int size = std::clamp(request.queryItem(QStringLiteral("size")).toInt(), 1, 100);
        QJsonArray matching;
        for (const QJsonValue& value : announcements) {
            if (!popupOnly || value.toObject().value(QLatin1String("popup")).toBool())
                matching.append(value);
        }
        QJsonArray pageItems;
        // Pages count from 1: page 3 of size 10 starts at index 20. A page past the end gives an
        // empty array.
        for (qsizetype i = qsizetype(page - 1) * size; i < matching.size() && pageItems.size() < size; ++i)
            pageItems.append(matching.at(i));
        // The total counts matches before paging, so a client can work out how many pages there
        // are.
        return FakePanelReply::success(
            QJsonObject{{QStringLiteral("total"), matching.size()}, {QStringLiteral("announcements"), pageItems}});
    });
}
