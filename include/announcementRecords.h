#pragma once

#include "api.h"

#include <QString>

#include <vector>

// The panel's announcement records.
namespace API {

struct Announcement {
    int id = 0;
    QString title;
    QString content; // rich text, kept as the panel sends it
    bool show = false;
    bool pinned = false;
    bool popup = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;
};

struct AnnouncementListResponse {
    struct Data {
        int total = 0;
        std::vector<Announcement> announcements;
    };
    QString msg;
    Data data;
};

template <> Announcement fromJson<Announcement>(const QJsonObject& object);
template <> AnnouncementListResponse fromJson<AnnouncementListResponse>(const QJsonObject& object);

} // namespace API
