/*
 * Lists, opens, creates, answers and closes support tickets on the panel, and turns a chosen
 * picture into a data URL that can be posted as a reply. A request returns its outcome to its
 * caller directly, yet other calls and a change of account can happen while it waits. So each
 * request notes the session number first and drops its answer if that number has moved. List and
 * detail fetches also take rising numbers, which keep a slow old reply from replacing newer data
 * on show. Results stay in members that the page reads after a signal; list pages are cached per
 * account, page, size and status until a ticket is created or closed or the sign-in state changes.
 */
#include "ticketHandler.h"

#include "authHandler.h"
#include "nestedWait.h"
#include "networkError.h"
#include "networkHandler.h"
#include "pictureDecoder.h"
#include "qmlNetworkGate.h"
#include "utils.h"

#include <QBuffer>
#include <QDateTime>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

const QString kNotLoggedIn = QStringLiteral("Not logged in");
const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");
const QString kReadFailed = QStringLiteral("Failed to read ticket image");
const QString kConvertFailed = QStringLiteral("Failed to convert ticket image");

constexpr int kClosedStatus = 4;
// Sent as the `type` of a reply. The image value also selects the longer timeout and the upload
// failure text in createFollowWithType.
constexpr int kTextReply = 1;
constexpr int kImageReply = 2;

// Takes the token as an argument because fetchTickets must know exactly which token was refused:
// it hands that one to the recovery and then repeats the request with the renewed one.
NetworkRequest ticketRequest(const QUrl& url, const QString& token) {
    NetworkRequest request = NetworkHandler::getDirectInstance()->request();
    request.url(url)
        .header(QByteArrayLiteral("Authorization"), token.toUtf8())
        .maxReplySize(ReplyLimit::SupportTickets);
    return request;
}

// For the calls that do not repeat themselves with a renewed token: the current token is read at
// the moment the request is built.
NetworkRequest ticketRequest(const QString& url) {
    return ticketRequest(QUrl(url, QUrl::TolerantMode), AuthHandler::getInstance()->authToken());
}

QByteArray compact(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString orFallback(const QString& msg, const QString& fallback) {
    return msg.isEmpty() ? fallback : msg;
}

// One message of the conversation as the page shows it; a picture by its held source.
QVariantMap followRow(const API::TicketFollow& follow) {
    // `is_admin` is derived, not sent: a sender other than exactly "User", the value
    // createFollowWithType posts, counts as the panel's side. Times become doubles because a
    // JavaScript number is one, exact for whole numbers up to 2^53.
    return {{QStringLiteral("id"), follow.id},
            {QStringLiteral("content"), follow.content},
            {QStringLiteral("picture"), follow.picture ? follow.picture->source() : QString()},
            {QStringLiteral("created_at"), static_cast<double>(follow.created_at)},
            {QStringLiteral("ticket_id"), follow.ticket_id},
            {QStringLiteral("from"), follow.from},
            {QStringLiteral("type"), follow.type},
            {QStringLiteral("is_admin"), follow.from != QLatin1String("User")}};
}

// A detail reply as read on the panel reader: the ticket and the page's rows of its conversation, made
// once per reply.
struct DetailReading {
    API::TicketResponse reply;
    QVariantList rows;
};

// Passed to get() as the reader of a detail reply, so the rows are ready when fetchTicketDetail
// takes over and it has just two moves left to do.
DetailReading readDetail(const QByteArray& body) {
    DetailReading reading{API::readTicketReply(body), {}};
    reading.rows.reserve(qsizetype(reading.reply.data.follow.size()));
    for (const API::TicketFollow& follow : reading.reply.data.follow)
        reading.rows.append(followRow(follow));
    return reading;
}

QVariantMap ticketMap(const API::Ticket& ticket) {
    return {{QStringLiteral("id"), ticket.id},
            {QStringLiteral("subject"), ticket.title},
            {QStringLiteral("content"), ticket.description},
            {QStringLiteral("status"), ticket.status},
            {QStringLiteral("created_at"), static_cast<double>(ticket.created_at)},
            {QStringLiteral("updated_at"), static_cast<double>(ticket.updated_at)}};
}

// One chooser shared by setImageFileChooser and chooseImageFile, made on first use. It starts out
// empty, which means the platform's own dialog.
TicketHandler::ImageFileChooser& imageFileChooser() {
    static TicketHandler::ImageFileChooser chooser;
    return chooser;
}

QString platformImageFile(const QString& title, const QString& startFolder, const QString& nameFilter) {
    return QFileDialog::getOpenFileName(nullptr, title, startFolder, nameFilter);
}

} // namespace

// ---- image preparation ----------------------------------------------------------------------------

QString TicketImage::prepareContent(const QUrl& imageUrl, QString* error, QList<QSize>* encodedSizes) {
    // Only a picture the user picked on this machine: nothing remote, relative or special.
    const QString path = imageUrl.isLocalFile() ? imageUrl.toLocalFile() : QString();
    const QFileInfo info(path);
    // An empty path stands for a URL that is not a local file. The size is checked before the file
    // is opened, so an oversized one costs no reading.
    if (path.isEmpty() || !info.isAbsolute() || !info.isFile() || info.size() > kMaxFileBytes) {
        *error = kReadFailed;
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = kReadFailed;
        return {};
    }
    // Decoded only once the header shows what the decoder would hold (a progressive JPEG at its full size).
    PictureDecoder picture(&file, PictureDecoder::kChosenFile);
    QImageReader& reader = picture.reader();
    // The recorded orientation is applied on reading, so the decoded image may have its sides
    // swapped compared with the size in the header.
    reader.setAutoTransform(true);
    const QSize stored = picture.declaredSize();
    if (!reader.canRead() || !stored.isValid()) {
        *error = QStringLiteral("Unsupported ticket image format");
        return {};
    }
    // Decoded straight to the first fit, so a large photo is never held at full size where the format
    // can decode scaled (JPEG, PNG). The size in the file is before the recorded orientation is applied.
    const QSize box(3840, 2160);
    // The four orientations that swap width and height share the Rotate90 bit (Rotate270 is
    // Rotate180 and Rotate90 together), so this one test covers them, mirrored or not.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize shown = turned ? stored.transposed() : stored;
    // A picture that already fits the box skips this step and is never enlarged.
    if (shown.width() > box.width() || shown.height() > box.height()) {
        // For a sliver of 20000 by 5 the short side becomes 3840 * 5 / 20000, which is 0 in whole
        // pixels.
        const QSize fitted = shown.scaled(box, Qt::KeepAspectRatio);
        // A sliver whose short side rounds down to nothing leaves no picture to encode.
        if (fitted.isEmpty()) {
            *error = kConvertFailed;
            return {};
        }
        // The reader scales before it turns, so the size goes back to the stored orientation. A
        // photo stored as 4032x3024 and shown as 3024x4032 fits the box at 1620x2160, and the
        // reader is asked for 2160x1620.
        reader.setScaledSize(turned ? fitted.transposed() : fitted);
    }
    QImage image = picture.read();
    if (image.isNull()) {
        *error = kReadFailed;
        return {};
    }

    // Covers an image that still comes out of the decoder larger than the box. The inner scaled()
    // works out a target with the right proportions, which is why the outer one may ignore the
    // aspect ratio.
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(image.size().scaled(box, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);

    // WebP support comes from an optional Qt plugin, while PNG is built in. The format and the
    // prefix must be chosen together, as the prefix tells the receiver how to decode the bytes.
    const bool webp = QImageWriter::supportedImageFormats().contains(QByteArrayLiteral("webp"));
    const QByteArray format = webp ? QByteArrayLiteral("webp") : QByteArrayLiteral("png");
    const QString prefix = webp ? QStringLiteral("data:image/webp;base64,") : QStringLiteral("data:image/png;base64,");
    // Tried from best to worst, so the first result that fits is the best of this list at the
    // current image size.
    static constexpr int qualities[] = {82, 74, 66, 58, 50, 42, 35};

    // Separates the two failures at the end: true once an encoding worked but was too long, false
    // when nothing could be encoded at all.
    bool tooLong = false;
    // Lower quality is tried before fewer pixels: the sides shrink only after a round found no
    // fit. The tenth round encodes at roughly 17 percent of the first width and height (0.82 to
    // the ninth power).
    for (int round = 0; round < 10; ++round) {
        if (encodedSizes)
            encodedSizes->append(image.size());
        // An encoding that fails moves on to the next quality instead of ending the work.
        for (const int quality : qualities) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            if (!buffer.open(QIODevice::WriteOnly))
                continue;
            QImageWriter writer(&buffer, format);
            writer.setQuality(quality);
            if (!writer.write(image))
                continue;
            // The limit is on the finished text, not on the image bytes. Base64 makes 4 characters
            // of 3 bytes, so 300000 bytes of WebP become 400000 characters plus the 23 of the
            // prefix.
            const QString url = prefix + QString::fromLatin1(bytes.toBase64());
            if (url.size() <= kMaxDataUrlLength)
                return url;
            tooLong = true;
            // PNG ignores the quality: a lower one would give the same size.
            if (!webp)
                break;
        }
        // Both sides go to 82 percent, rounded to the nearest pixel: 3840x2160 becomes 3149x1771,
        // then 2582x1452.
        const QSize next(std::max(1, static_cast<int>(std::floor(image.width() * 0.82 + 0.5))),
                         std::max(1, static_cast<int>(std::floor(image.height() * 0.82 + 0.5))));
        // A side of 1 or 2 pixels rounds back to itself (2 * 0.82 + 0.5 = 2.14, floored to 2).
        // Once both sides are that small, further rounds would repeat the same encodings.
        if (next == image.size())
            break;
        image = image.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    *error = tooLong ? QStringLiteral("Ticket image exceeds maximum size") : kConvertFailed;
    return {};
}

// ---- the handler -----------------------------------------------------------------------------------

TicketHandler* TicketHandler::getInstance() {
    return AppScopedSingleton<TicketHandler>::instance([] { return new TicketHandler(); });
}

TicketHandler::TicketHandler() {
    // A sign-in state change ends the previous account's data; its replies still on the way are
    // dropped by their session number.
    connect(AuthHandler::getInstance(), &AuthHandler::isLoggedInChanged, this,
            &TicketHandler::invalidateCache);
}

TicketHandler::~TicketHandler() = default;

// Read before a request and compared after it: a different number means the account the request
// was made for is no longer the current one.
quint64 TicketHandler::session() {
    return AuthHandler::getInstance()->sessionGeneration();
}

// Like the three setters below, stores the value before signalling, so a slot reads the new state,
// and stays silent when nothing changed.
void TicketHandler::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void TicketHandler::setTicketsFailed(bool failed) {
    if (m_ticketsFailed == failed)
        return;
    m_ticketsFailed = failed;
    emit ticketsFailedChanged();
}

void TicketHandler::setDetailFailed(bool failed) {
    if (m_detailFailed == failed)
        return;
    m_detailFailed = failed;
    emit detailFailedChanged();
}

void TicketHandler::setUploadingImage(bool uploading) {
    if (m_isUploadingImage == uploading)
        return;
    m_isUploadingImage = uploading;
    emit isUploadingImageChanged();
}

// An authentication error gets the fixed "log in again" text in place of the error's own message.
// Callers first check that the session is still theirs.
void TicketHandler::handleNetworkError(const NetworkError& error) {
    emit operationFailed(error.isAuthError() ? kAuthExpired : error.userMessage());
}

// The email keeps accounts apart within one cache. Page 2 of size 20 without a status filter ends
// in ":2:20:-1" when the caller passes -1. The arg() calls apply to the literal alone, so a
// percent sign in the email is left as it is.
QString TicketHandler::ticketCacheKey(const QString& userEmail, int page, int size, int status) const {
    return userEmail + QStringLiteral(":%1:%2:%3").arg(page).arg(size).arg(status);
}

// The sign-in gate of every panel call: refused with "Not logged in" while signed out.
bool TicketHandler::signedIn() {
    if (AuthHandler::getInstance()->isLoggedIn())
        return true;
    emit operationFailed(kNotLoggedIn);
    return false;
}

// Replaces the shown rows together with their paging data and emits nothing: the caller must emit
// ticketsChanged once it is done. `number` records which fetch or cache hit is on show.
void TicketHandler::showList(const TicketListCache& entry, quint64 number) {
    m_listShown = number;
    m_tickets = entry.tickets;
    m_ticketsCut = entry.cut;
    m_currentPage = entry.currentPage;
    m_pageSize = entry.pageSize;
    m_totalTickets = entry.totalTickets;
    m_ticketsFetchedAt = entry.fetchedAt;
}

bool TicketHandler::applyCachedTickets(const QString& key) {
    const auto it = m_ticketListCache.constFind(key);
    if (it == m_ticketListCache.constEnd())
        return false;
    // A cache hit takes a new number as well, so a request already waiting counts as older. If
    // request 5 waits while a cached page goes on show as 6, the reply to 5 is cached but not
    // displayed.
    showList(*it, ++m_listStarted);
    emit ticketsChanged();
    return true;
}

bool TicketHandler::fetchTickets(int page, int size, int status) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!signedIn())
        return false;
    // While something is loading the call asks for nothing and answers true, so true does not
    // promise that the requested page has arrived.
    if (m_isLoading)
        return true;
    setLoading(true);
    const quint64 generation = session();
    const quint64 number = ++m_listStarted;

    QUrl url(ApiEndpoints::Ticket::List, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    // A negative status means no filter, and the parameter is then left out of the query.
    if (status >= 0)
        query.addQueryItem(QStringLiteral("status"), QString::number(status));
    url.setQuery(query);
    const QString token = auth->authToken();

    API::TicketListResponse reply;
    try {
        reply = ticketRequest(url, token).get(&API::readTicketList);
        // The panel can refuse a token inside an ordinary reply, which throws nothing. The
        // recovery stands last in the condition so that it runs just for such a refusal in an
        // unchanged session. The request is repeated once; if that is refused too, the failure
        // path below reports it.
        if (!API::isSuccessMsg(reply.msg) && API::looksLikeAuthFailureMessage(reply.msg) &&
            generation == session() && auth->recoverFromAuthFailure(token)) {
            const QString renewed = auth->authToken();
            if (!renewed.isEmpty() && generation == session())
                reply = ticketRequest(url, renewed).get(&API::readTicketList);
        }
    } catch (const NetworkError& error) {
        if (generation == session())
            setTicketsFailed(true);
        // Loading must end before operationFailed goes out: a slot that fetches again at once
        // would otherwise be turned away by the m_isLoading test above. The session is compared
        // again afterwards because slots have run in between.
        setLoading(false);
        if (generation == session())
            handleNetworkError(error);
        return false;
    }
    // The account changed while the reply was on its way: it belongs to nobody now.
    if (generation != session()) {
        setLoading(false);
        return false;
    }
    if (API::isSuccessMsg(reply.msg)) {
        const TicketListCache entry{std::move(reply.list), reply.page, reply.size, reply.total,
                                    QDateTime::currentMSecsSinceEpoch(), reply.cut};
        // Filed under the page and size that were asked for, while the entry holds those the panel
        // answered with. ensureTickets looks up by the former, so the same question finds this
        // entry again.
        m_ticketListCache.insert(ticketCacheKey(auth->userEmail(), page, size, status), entry);
        setTicketsFailed(false);
        // Another page or filter went on show while this reply waited: the user is looking at that one.
        if (number < m_listShown) {
            setLoading(false);
            return true;
        }
        showList(entry, number);
        setLoading(false);
        emit ticketsChanged();
        return true;
    }
    setTicketsFailed(true);
    setLoading(false);
    emit operationFailed(API::looksLikeAuthFailureMessage(reply.msg)
                             ? kAuthExpired
                             : orFallback(reply.msg, QStringLiteral("Failed to fetch tickets")));
    return false;
}

// A cached page is shown however old it is. fetchTickets goes to the panel regardless, so that is
// the one to call for a refresh.
bool TicketHandler::ensureTickets(int page, int size, int status) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!signedIn())
        return false;
    if (applyCachedTickets(ticketCacheKey(auth->userEmail(), page, size, status)))
        return true;
    return fetchTickets(page, size, status);
}

bool TicketHandler::fetchTicketDetail(int ticketId) {
    if (!signedIn())
        return false;
    // The drawer refreshes on a timer: one wait per ticket is enough, unless a reply or close since
    // then makes the waiting answer out of date.
    if (m_detailInFlight != 0 && m_detailInFlight == ticketId && m_detailInFlightNumber > m_detailChangedAt)
        return true;
    // Fetches can nest: one started while another waits finishes first and puts the outer one's
    // marks back. If ticket 7 waits as number 3 and ticket 9 runs inside it as number 4, the marks
    // return to 7 and 3 afterwards. The reply for 7 is then dropped, since 3 is below the shown 4.
    const int outerInFlight = m_detailInFlight;
    const quint64 outerNumber = m_detailInFlightNumber;
    const quint64 number = ++m_detailStarted;
    m_detailInFlight = ticketId;
    m_detailInFlightNumber = number;
    setLoading(true);
    const quint64 generation = session();

    QUrl url(ApiEndpoints::Ticket::Detail, QUrl::TolerantMode);
    url.setQuery(QStringLiteral("id=%1").arg(ticketId));
    DetailReading reading;
    try {
        reading = ticketRequest(url, AuthHandler::getInstance()->authToken()).get(&readDetail);
    } catch (const NetworkError& error) {
        m_detailInFlight = outerInFlight;
        m_detailInFlightNumber = outerNumber;
        // The failure is recorded only for an unchanged session, and `said` is true when this
        // ticket's failure was already reported. A refresh that keeps failing thus gives one
        // message, not one per attempt.
        const bool said = generation == session() && !noteDetailFailed(ticketId);
        setLoading(false);
        if (generation == session() && !said)
            handleNetworkError(error);
        return false;
    }
    m_detailInFlight = outerInFlight;
    m_detailInFlightNumber = outerNumber;
    if (generation != session()) {
        setLoading(false);
        return false;
    }
    // A reference into `reading`: the success path moves `data` out of it, so nothing may read
    // reply.data after that.
    const API::TicketResponse& reply = reading.reply;
    if (API::isSuccessMsg(reply.msg)) {
        // Clearing the flag also re-arms the message: the next failure counts as a first one
        // again.
        setDetailFailed(false);
        // A fetch that started later has already shown newer data.
        if (number < m_detailShown) {
            setLoading(false);
            return true;
        }
        // Ticket and rows come from the same reply and are replaced together before the signal, so
        // the page does not see one without the other.
        m_detailTicket = std::move(reading.reply.data);
        m_followRows = std::move(reading.rows);
        m_detailShown = number;
        setLoading(false);
        emit ticketDetailFetched();
        return true;
    }
    const bool said = !noteDetailFailed(ticketId);
    setLoading(false);
    if (!said)
        emit operationFailed(orFallback(reply.msg, QStringLiteral("Failed to fetch ticket detail")));
    return false;
}

// Returns true when this failure is news: either no detail failure was standing, or it stood for
// another ticket. The comparison must come before the two members are updated.
bool TicketHandler::noteDetailFailed(int ticketId) {
    const bool first = !m_detailFailed || m_detailFailedTicket != ticketId;
    m_detailFailedTicket = ticketId;
    setDetailFailed(true);
    return first;
}

bool TicketHandler::createTicket(const QString& title, const QString& description) {
    if (!signedIn())
        return false;
    setLoading(true);
    const quint64 generation = session();
    API::TicketResponse reply;
    try {
        NetworkRequest request = ticketRequest(ApiEndpoints::Ticket::Create);
        request.body(compact({{QStringLiteral("title"), title}, {QStringLiteral("description"), description}}));
        reply = request.post(&API::readTicketHead);
    } catch (const NetworkError& error) {
        setLoading(false);
        if (generation == session())
            handleNetworkError(error);
        return false;
    }
    if (generation != session()) {
        setLoading(false);
        return false;
    }
    if (API::isSuccessMsg(reply.msg)) {
        // With the cache empty the next ensureTickets has to ask the panel. The rows on show stay
        // until that answer replaces them.
        m_ticketsFetchedAt = 0;
        m_ticketListCache.clear();
        setLoading(false);
        emit ticketCreated(reply.data.id);
        return true;
    }
    setLoading(false);
    emit operationFailed(orFallback(reply.msg, QStringLiteral("Failed to create ticket")));
    return false;
}

bool TicketHandler::closeTicket(int ticketId) {
    if (!signedIn())
        return false;
    setLoading(true);
    const quint64 generation = session();
    QString msg;
    try {
        NetworkRequest request = ticketRequest(ApiEndpoints::Ticket::Update);
        request.body(compact({{QStringLiteral("id"), ticketId}, {QStringLiteral("status"), kClosedStatus}}));
        msg = request.put(&API::readTicketHead).msg;
    } catch (const NetworkError& error) {
        setLoading(false);
        if (generation == session())
            handleNetworkError(error);
        return false;
    }
    if (generation != session()) {
        setLoading(false);
        return false;
    }
    // Only the panel's "success" closes the ticket; any other answer is a refusal.
    if (!API::isSuccessMsg(msg)) {
        setLoading(false);
        emit operationFailed(orFallback(msg, QStringLiteral("Failed to close ticket")));
        return false;
    }
    m_ticketsFetchedAt = 0;
    m_ticketListCache.clear();
    // Marks the detail fetches started so far as out of date. If fetch 5 is still waiting, this
    // becomes 5, the test 5 > 5 fails in fetchTicketDetail, and the next refresh starts fetch 6
    // instead of relying on the old one.
    m_detailChangedAt = m_detailStarted;
    setLoading(false);
    emit ticketClosed();
    return true;
}

bool TicketHandler::createFollow(int ticketId, const QString& content) {
    return createFollowWithType(ticketId, content, kTextReply);
}

// Posts text and picture replies alike; for a picture `content` is the data URL made by
// prepareContent.
bool TicketHandler::createFollowWithType(int ticketId, const QString& content, int type) {
    if (!signedIn())
        return false;
    setLoading(true);
    const quint64 generation = session();
    QString msg;
    try {
        NetworkRequest request = ticketRequest(ApiEndpoints::Ticket::Follow);
        request.body(compact({{QStringLiteral("ticket_id"), ticketId},
                              {QStringLiteral("from"), QStringLiteral("User")},
                              {QStringLiteral("type"), type},
                              {QStringLiteral("content"), content}}));
        // A picture travels inside the JSON body as a long data URL, so it gets its own time
        // limit.
        if (type == kImageReply)
            request.timeout(TicketImage::kReplyTimeoutMs);
        msg = request.post(&API::readTicketHead).msg;
    } catch (const NetworkError& error) {
        setLoading(false);
        if (generation == session())
            handleNetworkError(error);
        return false;
    }
    setLoading(false);
    if (generation != session())
        return false;
    if (API::isSuccessMsg(msg)) {
        // As after a close: a detail fetch already waiting may lack this reply, so the next
        // refresh must not be skipped because of it.
        m_detailChangedAt = m_detailStarted;
        emit followCreated();
        return true;
    }
    emit operationFailed(orFallback(msg, type == kImageReply ? QStringLiteral("Failed to upload ticket image")
                                                             : QStringLiteral("Failed to create reply")));
    return false;
}

bool TicketHandler::createImageFollow(int ticketId, const QUrl& imageUrl) {
    // Refused without a signal while busy, so the caller learns it from the return value alone.
    if (m_isUploadingImage || m_isLoading)
        return false;
    if (!signedIn())
        return false;
    setUploadingImage(true);
    const quint64 generation = session();
    // Decoding and shrinking a photo takes seconds: it runs on a worker while this call waits in a
    // local loop, so the window keeps drawing and the call still returns the outcome. The worker keeps
    // what it makes in its own result: the application's end can end the wait first.
    using Prepared = std::pair<QString, QString>; // content, error
    QFutureWatcher<Prepared> watcher;
    QEventLoop loop;
    // Connected before setFuture, so that a worker finishing at once cannot signal before anyone
    // listens.
    connect(&watcher, &QFutureWatcher<Prepared>::finished, &loop, &QEventLoop::quit);
    // The URL is captured by value because the worker may still be running after this call has
    // returned.
    watcher.setFuture(QtConcurrent::run([imageUrl] {
        QString error;
        QString content = TicketImage::prepareContent(imageUrl, &error);
        return Prepared(std::move(content), std::move(error));
    }));
    // A worker that is already done needs no wait. One that finishes just after this test is not
    // missed, as the watcher's signal is delivered through the event loop.
    if (!watcher.isFinished()) {
        const NestedWait::Scope waiting;
        loop.exec();
    }
    // The loop was ended before the worker was done. result() would block until it finishes, so
    // the call gives up here.
    if (!watcher.isFinished()) {
        setUploadingImage(false);
        return false;
    }
    const auto [content, error] = watcher.result();
    // The account changed meanwhile: its picture goes nowhere, and nobody hears of it.
    if (generation != session()) {
        setUploadingImage(false);
        return false;
    }
    // Empty content is the mark of a failed preparation; the text for the user is then in `error`.
    if (content.isEmpty()) {
        setUploadingImage(false);
        emit operationFailed(error);
        return false;
    }
    // The post manages the loading flag and reports its own failures, so nothing is emitted here.
    // The uploading flag stays set across preparation and post, which keeps a second picture out.
    const bool posted = createFollowWithType(ticketId, content, kImageReply);
    setUploadingImage(false);
    return posted;
}

QVariantMap TicketHandler::getTicket(int index) const {
    if (index < 0 || index >= ticketCount())
        return {};
    return ticketMap(m_tickets[static_cast<size_t>(index)]);
}

// An id of 0 means that no ticket is held, as after invalidateCache. The count covers the messages
// that were kept; `follows_cut` tells that the conversation had more.
QVariantMap TicketHandler::getDetailTicket() const {
    if (m_detailTicket.id == 0)
        return {};
    QVariantMap map = ticketMap(m_detailTicket);
    map.insert(QStringLiteral("follow_count"), static_cast<int>(m_detailTicket.follow.size()));
    map.insert(QStringLiteral("follows_cut"), m_detailTicket.followsLeftOut > 0);
    return map;
}

QVariantList TicketHandler::getFollows() const {
    return m_followRows;
}

// The status comes first here but last in ticketCacheKey. All three are ints, so a mix-up would
// compile and simply miss the cache.
bool TicketHandler::hasFetchedTickets(int status, int page, int size) const {
    const AuthHandler* auth = AuthHandler::getInstance();
    return auth->isLoggedIn() && m_ticketListCache.contains(ticketCacheKey(auth->userEmail(), page, size, status));
}

void TicketHandler::invalidateCache() {
    // A failure of the account that left says nothing about the next one.
    setTicketsFailed(false);
    setDetailFailed(false);
    // Nothing held means nothing to announce. The rows are tested apart from the cache because
    // creating or closing a ticket empties the cache and leaves the rows on show.
    if (m_tickets.empty() && m_ticketListCache.isEmpty() && m_detailTicket.id == 0 && m_followRows.isEmpty() &&
        m_ticketsFetchedAt == 0)
        return;
    m_tickets.clear();
    m_ticketsCut = false;
    m_ticketListCache.clear();
    m_detailTicket = API::Ticket();
    m_followRows.clear();
    m_currentPage = 1;
    m_totalTickets = 0;
    m_ticketsFetchedAt = 0;
    emit ticketsChanged();
}

QString TicketHandler::imageStartFolder() {
    return dialogStartFolder({QStandardPaths::PicturesLocation});
}

// Replaces the chooser for later calls; an empty one brings the platform dialog back.
void TicketHandler::setImageFileChooser(ImageFileChooser chooser) {
    imageFileChooser() = std::move(chooser);
}

QUrl TicketHandler::chooseImageFile(const QString& title, const QString& nameFilter) {
    const ImageFileChooser& chooser = imageFileChooser();
    const QString path = chooser ? chooser(title, imageStartFolder(), nameFilter)
                                 : platformImageFile(title, imageStartFolder(), nameFilter);
    // An empty path means the dialog was dismissed: the caller gets an empty URL and no file is
    // allowed to the window.
    if (path.isEmpty())
        return {};
    // The user's own choice: the window may show it.
    const QUrl url = QUrl::fromLocalFile(path);
    QmlNetworkGate::allow(url);
    return url;
}
