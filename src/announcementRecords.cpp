#include "announcementRecords.h"

namespace API {

template <> Announcement fromJson<Announcement>(const QJsonObject& o) {
    Announcement announcement;
    announcement.id = readInt(o, QLatin1String("id"));
    announcement.title = readText(o, QLatin1String("title"));
    announcement.content = readText(o, QLatin1String("content"));
    announcement.show = readBool(o, QLatin1String("show"));
    announcement.pinned = readBool(o, QLatin1String("pinned"));
    announcement.popup = readBool(o, QLatin1String("popup"));
    announcement.created_at = readInt64(o, QLatin1String("created_at"));
    announcement.updated_at = readInt64(o, QLatin1String("updated_at"));
    return announcement;
}

template <> AnnouncementListResponse fromJson<AnnouncementListResponse>(const QJsonObject& o) {
    AnnouncementListResponse reply;
    reply.msg = readMessage(o);
    const QJsonObject data = readObject(o, QLatin1String("data"));
    reply.data.total = readInt(data, QLatin1String("total"));
    reply.data.announcements = arrayFromJson<Announcement>(data.value(QLatin1String("announcements")).toArray());
    return reply;
}

} // namespace API
