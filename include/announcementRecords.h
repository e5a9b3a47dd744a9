#pragma once

#include "api.h"

#include <QString>

#include <vector>

// The panel's announcement records.
namespace API {

struct Announcement {
    int id = 0;
    QString title;   // cut to PanelLimit::Name
    QString content; // rich text, as MarkupBound::shown bounds it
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
        bool cut = false; // the reply held more than the list keeps
    };
    QString msg;
    Data data;
};

template <> Announcement fromJson<Announcement>(const QJsonObject& object);

// A list reply as a list of the window keeps it: the shown announcements (with `popupOnly`, those also
// marked popup), at most PanelLimit::Notices of them, in the panel's order but, for the page (not
// `popupOnly`), pinned ones first. Only the entries kept are read into records.
AnnouncementListResponse readVisibleAnnouncements(const QJsonObject& reply, bool popupOnly);

} // namespace API
