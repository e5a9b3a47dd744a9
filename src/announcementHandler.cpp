#include "announcementHandler.h"

#include "authHandler.h"
#include "networkError.h"
#include "networkHandler.h"
#include "utils.h"

#include <QUrlQuery>

#include <algorithm>

namespace {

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

NetworkRequest announcementRequest(const QUrl& url, const QString& token) {
    NetworkRequest request = NetworkHandler::getDirectInstance()->request();
    request.url(url).header(QByteArrayLiteral("Authorization"), token.toUtf8());
    return request;
}

bool fillVisibleAnnouncements(const API::AnnouncementListResponse& reply, bool popupOnly,
                              std::vector<API::Announcement>& target) {
    if (!API::isSuccessMsg(reply.msg))
        return false;
    target.clear();
    for (const API::Announcement& announcement : reply.data.announcements) {
        if (announcement.show && (!popupOnly || announcement.popup))
            target.push_back(announcement);
    }
    return true;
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
    return m_pageAnnouncementsFetched && AuthHandler::getInstance()->userEmail() == m_pageAnnouncementsUserEmail;
}

void AnnouncementHandler::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void AnnouncementHandler::handleNetworkError(const NetworkError& error) {
    emit operationFailed(error.isAuthError() ? QStringLiteral("Authentication expired, please log in again")
                                             : error.userMessage());
}

bool AnnouncementHandler::fetchVisibleAnnouncements(int page, int size, bool popupOnly,
                                                    std::vector<API::Announcement>& target) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn()) {
        emit operationFailed(QStringLiteral("Not logged in"));
        return false;
    }
    if (m_isLoading)
        return false;
    setLoading(true);
    const QString token = auth->authToken();
    API::AnnouncementListResponse reply;
    try {
        reply = API::fromJson<API::AnnouncementListResponse>(
            API::replyObject(announcementRequest(announcementListUrl(page, size, popupOnly), token).get()));
    } catch (const NetworkError& error) {
        setLoading(false);
        if (auth->isLoggedIn() && auth->authToken() == token)
            handleNetworkError(error);
        return false;
    }
    // The session changed while the reply was on its way: it belongs to the account that left.
    if (!auth->isLoggedIn() || auth->authToken() != token) {
        setLoading(false);
        return false;
    }
    if (fillVisibleAnnouncements(reply, popupOnly, target)) {
        setLoading(false);
        return true;
    }
    setLoading(false);
    emit operationFailed(reply.msg.isEmpty() ? QStringLiteral("Failed to fetch announcements") : reply.msg);
    return false;
}

bool AnnouncementHandler::fetchPopupAnnouncements(int page, int size) {
    if (!fetchVisibleAnnouncements(page, size, true, m_popupAnnouncements))
        return false;
    emit popupAnnouncementsChanged();
    return true;
}

bool AnnouncementHandler::fetchPageAnnouncements(int page, int size) {
    if (!fetchVisibleAnnouncements(page, size, false, m_pageAnnouncements))
        return false;
    std::stable_sort(m_pageAnnouncements.begin(), m_pageAnnouncements.end(),
                     [](const API::Announcement& a, const API::Announcement& b) { return a.pinned && !b.pinned; });
    m_pageAnnouncementsFetched = true;
    m_pageAnnouncementsUserEmail = AuthHandler::getInstance()->userEmail();
    emit pageAnnouncementsChanged();
    return true;
}

bool AnnouncementHandler::ensurePageAnnouncements(int page, int size) {
    if (hasFetchedPageAnnouncements())
        return true;
    return fetchPageAnnouncements(page, size);
}

void AnnouncementHandler::fetchPopupAnnouncementsAsync(int page, int size) {
    AuthHandler* auth = AuthHandler::getInstance();
    const QString token = auth->authToken();
    if (!auth->isLoggedIn() || token.isEmpty())
        return;
    if (m_popupRequestInFlight && token == m_popupRequestToken)
        return;
    m_popupRequestInFlight = true;
    m_popupRequestToken = token;
    const auto settle = [this](const QString& sentWith) {
        if (sentWith == m_popupRequestToken) {
            m_popupRequestInFlight = false;
            m_popupRequestToken.clear();
        }
    };
    announcementRequest(announcementListUrl(page, size, true), token)
        .getAsync(
            this,
            [this, token, settle](const QJsonDocument& document) {
                settle(token);
                AuthHandler* session = AuthHandler::getInstance();
                if (!session->isLoggedIn() || session->authToken() != token)
                    return;
                const auto reply = API::fromJson<API::AnnouncementListResponse>(API::replyObject(document));
                if (fillVisibleAnnouncements(reply, true, m_popupAnnouncements))
                    emit popupAnnouncementsChanged();
            },
            [token, settle](const NetworkError&) { settle(token); });
}

void AnnouncementHandler::onLoginStateChanged() {
    const bool hadPopups = !m_popupAnnouncements.empty();
    const bool hadPage = !m_pageAnnouncements.empty() || m_pageAnnouncementsFetched;
    m_popupAnnouncements.clear();
    m_pageAnnouncements.clear();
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
    return {{QStringLiteral("id"), announcement.id},
            {QStringLiteral("title"), announcement.title},
            {QStringLiteral("content"), announcement.content},
            {QStringLiteral("show"), announcement.show},
            {QStringLiteral("pinned"), announcement.pinned},
            {QStringLiteral("popup"), announcement.popup},
            {QStringLiteral("created_at"), static_cast<double>(announcement.created_at)},
            {QStringLiteral("updated_at"), static_cast<double>(announcement.updated_at)}};
}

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
