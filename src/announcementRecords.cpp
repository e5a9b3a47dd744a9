#include "announcementRecords.h"

#include "markupBound.h"
#include "panelLimits.h"

namespace API {

// The window shows a notice's title and text, picks what it shows and in which order by its flags, and keeps
// a popup from opening twice by its id; its times are read and not used.
template <> Announcement fromJson<Announcement>(const QJsonObject& o) {
    Announcement announcement;
    announcement.id = readInt(o, QLatin1String("id"));
    announcement.title = readText(o, QLatin1String("title"), PanelLimit::Name);
    announcement.content = MarkupBound::shown(readText(o, QLatin1String("content")));
    announcement.show = readBool(o, QLatin1String("show"));
    announcement.pinned = readBool(o, QLatin1String("pinned"));
    announcement.popup = readBool(o, QLatin1String("popup"));
    announcement.created_at = readInt64(o, QLatin1String("created_at"), Field::Unshown);
    announcement.updated_at = readInt64(o, QLatin1String("updated_at"), Field::Unshown);
    return announcement;
}

AnnouncementListResponse readVisibleAnnouncements(const QJsonObject& o, bool popupOnly) {
    AnnouncementListResponse reply;
    reply.msg = readMessage(o);
    // A list the window shows, so nothing of it may read as a default: only an empty array is none.
    if (!isSuccessMsg(reply.msg))
        return reply;
    const ShapeCheck check;
    const QJsonObject data = requiredObject(o, QLatin1String("data"));
    reply.data.total = readInt(data, QLatin1String("total"), Field::Unshown);
    const QJsonArray array = requiredArray(data, QLatin1String("announcements"));

    // The positions of the entries the list shows, in its order, one past the limit at most: a reply may
    // hold hundreds of thousands of small entries, of which only those kept become records.
    constexpr qsizetype limit = PanelLimit::Notices;
    std::vector<qsizetype> first;
    std::vector<qsizetype> later; // the page's unpinned entries, after every pinned one
    for (qsizetype i = 0; i < array.size() && qsizetype(first.size()) <= limit; ++i) {
        const QJsonObject entry = elementObject(array.at(i));
        if (!readBool(entry, QLatin1String("show")))
            continue;
        if (popupOnly ? readBool(entry, QLatin1String("popup")) : readBool(entry, QLatin1String("pinned")))
            first.push_back(i);
        else if (!popupOnly && qsizetype(later.size()) <= limit)
            later.push_back(i);
    }
    first.insert(first.end(), later.begin(), later.end());
    reply.data.cut = qsizetype(first.size()) > limit;
    first.resize(std::min<size_t>(first.size(), size_t(limit)));

    reply.data.announcements.reserve(first.size());
    for (const qsizetype i : first)
        reply.data.announcements.push_back(fromJson<Announcement>(elementObject(array.at(i))));
    return reply;
}

} // namespace API
