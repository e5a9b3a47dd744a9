/*
 * Loads announcements for the signed-in account into two lists, one for popups and one for the
 * page. The public fetch calls share one function that turns away a second load while one is
 * running; the popup load after sign-in takes an asynchronous path with its own in-flight marker.
 * Both paths remember the token they sent and drop a reply that arrives under another session. A
 * change of login state empties both lists.
 */
#include "announcementHandler.h"

#include "authHandler.h"
#include "networkError.h"
#include "networkHandler.h"
#include "utils.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <utility>

namespace {

// Page 1 and size 10 with popupOnly give page=1&size=10&popup=true; without popupOnly the popup
// item is left out, not sent as false.
QUrl announcementListUrl(int page, int size, bool popupOnly) {
    QUrl url(ApiEndpoints::Announcement::List, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    if (popupOnly)
        query.addQueryItem(QStringLiteral("popup"), QStringLiteral("true"));
    url.setQuery(query);
    return url;
}

// The token goes into the header as it is, with no scheme word such as Bearer before it.
NetworkRequest announcementRequest(const QUrl& url, const QString& token) {
    NetworkRequest request = NetworkHandler::getDirectInstance()->request();
    request.url(url).header(QByteArrayLiteral("Authorization"), token.toUtf8());
    return request;
}

// On the panel reader: the reply parsed and reduced to the list the window keeps.
API::AnnouncementListResponse readList(const QByteArray& body, bool popupOnly) {
    return API::readVisibleAnnouncements(PanelReply::envelope(body), popupOnly);
}

} // namespace

AnnouncementHandler* AnnouncementHandler::getInstance() {
    return AppScopedSingleton<AnnouncementHandler>::instance([] { return new AnnouncementHandler(nullptr); });
}

AnnouncementHandler::AnnouncementHandler(QObject* parent)
    : QObject(parent) {
    AuthHandler* auth = AuthHandler::getInstance();
    // Posted, so every other handler of the sign-in (and the reset below) has run first.
    const auto fetchPopupsLater = [this] {
        QMetaObject::invokeMethod(this, [this] { fetchPopupAnnouncementsAsync(1, 10); }, Qt::QueuedConnection);
    };
    connect(auth, &AuthHandler::loginSucceeded, this, fetchPopupsLater);
    connect(auth, &AuthHandler::sessionRestored, this, fetchPopupsLater);
    connect(auth, &AuthHandler::isLoggedInChanged, this, &AnnouncementHandler::onLoginStateChanged);
}

AnnouncementHandler::~AnnouncementHandler() = default;

bool AnnouncementHandler::hasFetchedPageAnnouncements() const {
    // The fetched flag alone is not enough: a list loaded for one e-mail address does not count
    // for another.
    return m_pageAnnouncementsFetched && AuthHandler::getInstance()->userEmail() == m_pageAnnouncementsUserEmail;
}

void AnnouncementHandler::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void AnnouncementHandler::setPageAnnouncementsFailed(bool failed) {
    if (m_pageAnnouncementsFailed == failed)
        return;
    m_pageAnnouncementsFailed = failed;
    emit pageAnnouncementsFailedChanged();
}

void AnnouncementHandler::handleNetworkError(const NetworkError& error) {
    emit operationFailed(error.isAuthError() ? QStringLiteral("Authentication expired, please log in again")
                                             : error.userMessage());
}

// Returns a list only for a successful reply to the session that asked. Not being logged in, a
// network error or a refusal by the panel raises operationFailed; a load already running or a
// session that changed meanwhile gives nothing without a signal.
std::optional<API::AnnouncementListResponse::Data>
AnnouncementHandler::fetchVisibleAnnouncements(int page, int size, bool popupOnly) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(QStringLiteral("Not logged in"));
        return std::nullopt;
    }
    if (m_isLoading)
        return std::nullopt;
    setLoading(true);
    // Kept to compare after the reply: being logged in is not proof of the same session, since
    // another sign-in may have replaced the token.
    const QString token = auth->authToken();
    API::AnnouncementListResponse reply;
    try {
        reply = announcementRequest(announcementListUrl(page, size, popupOnly), token)
                    .get([popupOnly](const QByteArray& body) { return readList(body, popupOnly); });
    } catch (const NetworkError& error) {
        const bool current = auth->isLoggedIn() && auth->authToken() == token;
        // The flag describes the page list alone, so a failed popup load leaves it as it was.
        if (current && !popupOnly)
            setPageAnnouncementsFailed(true);
        // Cleared before the error is signalled, so a slot that starts a new load from that signal
        // is not turned away as busy.
        setLoading(false);
        if (current)
            handleNetworkError(error);
        return std::nullopt;
    }
    // The session changed while the reply was on its way: it belongs to the account that left.
    if (!auth->isLoggedIn() || auth->authToken() != token) {
        setLoading(false);
        return std::nullopt;
    }
    // An answer from the panel settles the flag either way: success clears it, any other message
    // sets it.
    if (!popupOnly)
        setPageAnnouncementsFailed(!API::isSuccessMsg(reply.msg));
    setLoading(false);
    if (API::isSuccessMsg(reply.msg))
        return std::move(reply.data);
    emit operationFailed(reply.msg.isEmpty() ? QStringLiteral("Failed to fetch announcements") : reply.msg);
    return std::nullopt;
}

// When the load gives nothing, the popups already held stay and no change is signalled.
bool AnnouncementHandler::fetchPopupAnnouncements(int page, int size) {
    std::optional<API::AnnouncementListResponse::Data> list = fetchVisibleAnnouncements(page, size, true);
    if (!list)
        return false;
    m_popupAnnouncements = std::move(list->announcements);
    emit popupAnnouncementsChanged();
    return true;
}

bool AnnouncementHandler::fetchPageAnnouncements(int page, int size) {
    std::optional<API::AnnouncementListResponse::Data> list = fetchVisibleAnnouncements(page, size, false);
    if (!list)
        return false;
    // The list, the cut mark, the fetched flag and the address are all set before the one signal,
    // because several properties notify through it and would otherwise be read half updated.
    m_pageAnnouncements = std::move(list->announcements);
    m_pageAnnouncementsCut = list->cut;
    m_pageAnnouncementsFetched = true;
    m_pageAnnouncementsUserEmail = AuthHandler::getInstance()->userEmail();
    emit pageAnnouncementsChanged();
    return true;
}

// Once a list is held, page and size are not looked at: after a load of 50, a call asking for 10
// returns true and keeps the same list.
bool AnnouncementHandler::ensurePageAnnouncements(int page, int size) {
    if (hasFetchedPageAnnouncements())
        return true;
    return fetchPageAnnouncements(page, size);
}

// Leaves isLoading alone and reports no failure, so this background load neither blocks a page
// load nor shows an error; on failure the popups held stay.
void AnnouncementHandler::fetchPopupAnnouncementsAsync(int page, int size) {
    AuthHandler* auth = AuthHandler::getInstance();
    const QString token = auth->authToken();
    if (!auth->isLoggedIn() || token.isEmpty())
        return;
    // A repeated trigger for the same token is dropped, while a new token starts its own request
    // even if the earlier one is still out.
    if (m_popupRequestInFlight && token == m_popupRequestToken)
        return;
    m_popupRequestInFlight = true;
    m_popupRequestToken = token;
    // Only the request recorded last may clear the marker. If A is still out when B starts, A's
    // late reply finds B's token here and leaves B marked as in flight.
    const auto settle = [this](const QString& sentWith) {
        if (sentWith == m_popupRequestToken) {
            m_popupRequestInFlight = false;
            m_popupRequestToken.clear();
        }
    };
    announcementRequest(announcementListUrl(page, size, true), token)
        .getAsync(
            this, [](const QByteArray& body) { return readList(body, true); },
            [this, token, settle](API::AnnouncementListResponse reply) {
                // Comes before the session checks, so a reply that is then dropped does not keep
                // later requests with this token from being sent.
                settle(token);
                AuthHandler* session = AuthHandler::getInstance();
                if (!session->isLoggedIn() || session->authToken() != token || !API::isSuccessMsg(reply.msg))
                    return;
                m_popupAnnouncements = std::move(reply.data.announcements);
                emit popupAnnouncementsChanged();
            },
            [token, settle](const NetworkError&) { settle(token); });
}

void AnnouncementHandler::onLoginStateChanged() {
    setPageAnnouncementsFailed(false);
    // Noted before the clearing, so a signal goes out only where something was lost. A page list
    // fetched empty counts as well, because hasFetchedPageAnnouncements turns false again.
    const bool hadPopups = !m_popupAnnouncements.empty();
    const bool hadPage = !m_pageAnnouncements.empty() || m_pageAnnouncementsFetched;
    m_popupAnnouncements.clear();
    m_pageAnnouncements.clear();
    m_pageAnnouncementsCut = false;
    // Forgetting the request lets the next sign-in ask for popups at once, even if an earlier
    // reply is still on its way.
    m_popupRequestInFlight = false;
    m_popupRequestToken.clear();
    m_pageAnnouncementsFetched = false;
    m_pageAnnouncementsUserEmail.clear();
    if (hadPopups)
        emit popupAnnouncementsChanged();
    if (hadPage)
        emit pageAnnouncementsChanged();
}

QVariantMap AnnouncementHandler::announcementToMap(const API::Announcement& announcement) const {
    // The times go out as doubles, the number type of JavaScript, which holds whole numbers
    // exactly up to 2^53.
    return {{QStringLiteral("id"), announcement.id},
            {QStringLiteral("title"), announcement.title},
            {QStringLiteral("content"), announcement.content},
            {QStringLiteral("show"), announcement.show},
            {QStringLiteral("pinned"), announcement.pinned},
            {QStringLiteral("popup"), announcement.popup},
            {QStringLiteral("created_at"), static_cast<double>(announcement.created_at)},
            {QStringLiteral("updated_at"), static_cast<double>(announcement.updated_at)}};
}

// The range check runs before the cast, which would turn -1 into a huge position; an index outside
// the list gives an empty map.
QVariantMap AnnouncementHandler::getPopupAnnouncement(int index) const {
    if (index < 0 || index >= popupAnnouncementCount())
        return {};
    return announcementToMap(m_popupAnnouncements[static_cast<size_t>(index)]);
}

QVariantMap AnnouncementHandler::getPageAnnouncement(int index) const {
    if (index < 0 || index >= pageAnnouncementCount())
        return {};
    return announcementToMap(m_pageAnnouncements[static_cast<size_t>(index)]);
}
