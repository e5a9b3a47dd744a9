#pragma once

#include "announcementRecords.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

class NetworkError;

// The panel's announcements for the signed-in user: the popup list, fetched by itself after each
// sign-in and restored session, and the page list, fetched on demand with pinned entries first.
class AnnouncementHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The last load of the page list failed; cleared by the next one the panel answers, and by a change
    // of session. Until a list came, the page says so rather than "no announcements".
    Q_PROPERTY(bool pageAnnouncementsFailed READ pageAnnouncementsFailed NOTIFY pageAnnouncementsFailedChanged)
    Q_PROPERTY(int popupAnnouncementCount READ popupAnnouncementCount NOTIFY popupAnnouncementsChanged)
    Q_PROPERTY(int pageAnnouncementCount READ pageAnnouncementCount NOTIFY pageAnnouncementsChanged)
    Q_PROPERTY(bool hasFetchedPageAnnouncements READ hasFetchedPageAnnouncements NOTIFY pageAnnouncementsChanged)
    // The panel sent more announcements for the page than it keeps (PanelLimit::Notices).
    Q_PROPERTY(bool pageAnnouncementsCut READ pageAnnouncementsCut NOTIFY pageAnnouncementsChanged)

public:
    static AnnouncementHandler* getInstance();
    explicit AnnouncementHandler(QObject* parent = nullptr);
    ~AnnouncementHandler() override;

    bool isLoading() const { return m_isLoading; }
    bool pageAnnouncementsFailed() const { return m_pageAnnouncementsFailed; }
    int popupAnnouncementCount() const { return static_cast<int>(m_popupAnnouncements.size()); }
    int pageAnnouncementCount() const { return static_cast<int>(m_pageAnnouncements.size()); }
    bool hasFetchedPageAnnouncements() const;
    bool pageAnnouncementsCut() const { return m_pageAnnouncementsCut; }

public slots:
    bool fetchPopupAnnouncements(int page = 1, int size = 10);
    bool fetchPageAnnouncements(int page = 1, int size = 50);
    bool ensurePageAnnouncements(int page = 1, int size = 50);
    QVariantMap getPopupAnnouncement(int index) const;
    QVariantMap getPageAnnouncement(int index) const;

signals:
    void isLoadingChanged();
    void pageAnnouncementsFailedChanged();
    void popupAnnouncementsChanged();
    void pageAnnouncementsChanged();
    void operationFailed(const QString& error);

private:
    std::optional<API::AnnouncementListResponse::Data> fetchVisibleAnnouncements(int page, int size, bool popupOnly);
    void fetchPopupAnnouncementsAsync(int page, int size);
    void handleNetworkError(const NetworkError& error);
    void setLoading(bool loading);
    void setPageAnnouncementsFailed(bool failed);
    QVariantMap announcementToMap(const API::Announcement& announcement) const;
    void onLoginStateChanged();

    bool m_isLoading = false;
    bool m_pageAnnouncementsFailed = false;
    std::vector<API::Announcement> m_popupAnnouncements;
    std::vector<API::Announcement> m_pageAnnouncements;
    bool m_pageAnnouncementsCut = false;
    bool m_popupRequestInFlight = false;
    QString m_popupRequestToken;
    bool m_pageAnnouncementsFetched = false;
    QString m_pageAnnouncementsUserEmail;
};
