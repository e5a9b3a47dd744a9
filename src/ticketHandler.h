#pragma once

#include "ticketRecords.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <vector>

class NetworkError;

// Turning a chosen picture into the data URL of an image reply.
namespace TicketImage {
inline constexpr int kMaxDataUrlLength = 1 << 20;
inline constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
inline constexpr int kReplyTimeoutMs = 120000;

// The data URL of the picture at `imageUrl`, or empty after writing the failure text to `error`. Only a
// local, absolute, regular file of at most kMaxFileBytes is read. `encodedSizes` (tests) collects the
// size of every round's picture.
QString prepareContent(const QUrl& imageUrl, QString* error, QList<QSize>* encodedSizes = nullptr);
} // namespace TicketImage

// The support-ticket back end of the signed-in user: list pages (cached per account, page, size and
// status), one ticket's detail, create, close, and text or image replies. Panel calls are synchronous;
// their replies are read and bounded on the panel reader (ticketRecords.h).
class TicketHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The last list or detail load failed; cleared by the next one the panel answers, and by a change
    // of session. A page that knows nothing of the list (or ticket) says so rather than "no requests".
    Q_PROPERTY(bool ticketsFailed READ ticketsFailed NOTIFY ticketsFailedChanged)
    Q_PROPERTY(bool detailFailed READ detailFailed NOTIFY detailFailedChanged)
    Q_PROPERTY(int ticketCount READ ticketCount NOTIFY ticketsChanged)
    Q_PROPERTY(int totalTickets READ totalTickets NOTIFY ticketsChanged)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY ticketsChanged)
    Q_PROPERTY(int pageSize READ pageSize NOTIFY ticketsChanged)
    Q_PROPERTY(bool isUploadingImage READ isUploadingImage NOTIFY isUploadingImageChanged)
    // The list on show is the panel's first PanelLimit::Tickets tickets: it sent more.
    Q_PROPERTY(bool ticketsCut READ ticketsCut NOTIFY ticketsChanged)

public:
    struct TicketListCache {
        std::vector<API::Ticket> tickets;
        int currentPage = 1;
        int pageSize = 10;
        qint64 totalTickets = 0;
        qint64 fetchedAt = 0;
        bool cut = false; // the panel sent more tickets than are kept
    };

    static TicketHandler* getInstance();
    ~TicketHandler() override;

    bool isLoading() const { return m_isLoading; }
    bool ticketsFailed() const { return m_ticketsFailed; }
    bool detailFailed() const { return m_detailFailed; }
    bool isUploadingImage() const { return m_isUploadingImage; }
    int ticketCount() const { return static_cast<int>(m_tickets.size()); }
    bool ticketsCut() const { return m_ticketsCut; }
    int totalTickets() const { return static_cast<int>(m_totalTickets); }
    int currentPage() const { return m_currentPage; }
    int pageSize() const { return m_pageSize; }
    qint64 ticketsFetchedAt() const { return m_ticketsFetchedAt; }

    void setLoading(bool loading);
    void setUploadingImage(bool uploading);
    void handleNetworkError(const NetworkError& error);
    QString ticketCacheKey(const QString& userEmail, int page, int size, int status) const;
    bool applyCachedTickets(const QString& key);
    bool createFollowWithType(int ticketId, const QString& content, int type);

    // The folder the picture chooser opens in: the user's Pictures folder, else the home folder.
    static QString imageStartFolder();
    // Asks for a picture, starting in `startFolder`; empty when the user cancelled. Tests replace the
    // desktop's dialog here.
    using ImageFileChooser =
        std::function<QString(const QString& title, const QString& startFolder, const QString& nameFilter)>;
    static void setImageFileChooser(ImageFileChooser chooser);

public slots:
    bool fetchTickets(int page = 1, int size = 10, int status = -1);
    bool ensureTickets(int page = 1, int size = 10, int status = -1);
    bool fetchTicketDetail(int ticketId);
    bool createTicket(const QString& title, const QString& description);
    bool createFollow(int ticketId, const QString& content);
    bool createImageFollow(int ticketId, const QUrl& imageUrl);
    bool closeTicket(int ticketId);
    QVariantMap getTicket(int index) const;
    QVariantMap getDetailTicket() const;
    QVariantList getFollows() const;
    bool hasFetchedTickets(int status = -1, int page = 1, int size = 10) const;
    void invalidateCache();
    // The desktop's own file dialog for a picture to send; an empty URL when the user cancelled.
    QUrl chooseImageFile(const QString& title, const QString& nameFilter);

signals:
    void isLoadingChanged();
    void ticketsFailedChanged();
    void detailFailedChanged();
    void ticketsChanged();
    void ticketDetailFetched();
    void ticketCreated(int ticketId);
    void followCreated();
    void ticketClosed();
    void isUploadingImageChanged();
    void operationFailed(const QString& error);

private:
    TicketHandler();

    bool signedIn();
    // The session a reply must still belong to (`AuthHandler::sessionGeneration`).
    static quint64 session();
    // Puts a list page on show; `number` orders it against list fetches still waiting.
    void showList(const TicketListCache& entry, quint64 number);
    void setTicketsFailed(bool failed);
    void setDetailFailed(bool failed);
    // A ticket's detail failed to load. True for its first failure since it last loaded: the drawer asks
    // again every few seconds, and a failure that goes on is said once.
    bool noteDetailFailed(int ticketId);

    bool m_isLoading = false;
    bool m_ticketsFailed = false;
    bool m_detailFailed = false;
    int m_detailFailedTicket = 0;
    bool m_isUploadingImage = false;
    std::vector<API::Ticket> m_tickets;
    bool m_ticketsCut = false;
    QHash<QString, TicketListCache> m_ticketListCache;
    API::Ticket m_detailTicket;
    // The page's rows of the detail's conversation, made with it.
    QVariantList m_followRows;
    int m_currentPage = 1;
    int m_pageSize = 10;
    qint64 m_totalTickets = 0;
    qint64 m_ticketsFetchedAt = 0;
    // List fetches and cached pages applied are numbered as they start; a list fetch that ends after a
    // later one has put its list on show only caches its page.
    quint64 m_listStarted = 0;
    quint64 m_listShown = 0;
    // Detail fetches are numbered as they start. Nested waits finish innermost first, so an outer
    // fetch's answer can be older than the detail already shown: that answer is dropped.
    quint64 m_detailStarted = 0;
    quint64 m_detailShown = 0;
    // The ticket whose detail is being fetched (0: none) and that fetch's number, so a refresh does not
    // nest a second wait; a reply or close after that fetch started makes it out of date.
    int m_detailInFlight = 0;
    quint64 m_detailInFlightNumber = 0;
    quint64 m_detailChangedAt = 0;
};
