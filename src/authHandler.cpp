/*
 * Keeps the user's session with the panel: signing in by e-mail or phone, registering, resetting a
 * password, renewing the token and fetching the user information. A start runs from
 * initializeSession() through loadCredentials() and the keychain's answer to takeStoredSession()
 * and continueSessionStart(), which restores the session, renews it with the saved password or
 * reports it expired. Account details go to the settings file and the secrets to the credential
 * store, tied together by a tag. Calls the user starts take one shared busy flag with
 * beginAccountCall() and give it back with finishAccountCall(). Events keep running while those
 * calls wait, so generation counters tell whether a reply is still wanted. Renewals stand outside
 * that flag and are shared by whoever needs one.
 */
#include "authHandler.h"
#include "diskWriter.h"

#include "appconstants.h"
#include "credentialStore.h"
#include "jwt.h"
#include "nestedWait.h"
#include "networkError.h"
#include "networkHandler.h"
#include "utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <memory>

// What the store's calls of one job came to: the first failure with the store's reason, or Ok.
struct StoreOutcome {
    CredentialStore::Status failure = CredentialStore::Status::Ok;
    QString reason;

    // Only Unavailable and Failed count as failures; another status, such as one for an entry that
    // does not exist, leaves the outcome at Ok. A second failure is ignored, so the status and the
    // reason belong to the same call: Failed followed by Unavailable stays Failed.
    void note(CredentialStore::Status status, const CredentialStore& store) {
        const bool failed =
            status == CredentialStore::Status::Unavailable || status == CredentialStore::Status::Failed;
        if (failed && failure == CredentialStore::Status::Ok) {
            failure = status;
            reason = store.unavailableReason();
        }
    }
    bool ok() const { return failure == CredentialStore::Status::Ok; }
};

// The stored session as the settings file and the credential store hold it, read by one job of the store.
struct StoredSession {
    QString email;
    QString loginType;
    QString telephone;
    // Seconds since the epoch. Zero means the file gave no expiry, and takeStoredSession() then
    // reads it from the token itself.
    qint64 expiresAt = 0;
    // The sessionTag() written with the account details. Empty when the file has none, which
    // takeStoredSession() accepts as long as the file names an account.
    QString tag;
    QString legacyToken;
    QString legacyPassword;
    // True when one of the old keys is present, even with an empty value, so that
    // takeStoredSession() removes the key as well.
    bool hasLegacyCopies = false;

    // Filled by readStoredSecrets() on the store's thread and looked at by the handler once that
    // job has reported back, so the two sides need no lock.
    QString token;
    QString password;
    StoreOutcome store;
};

namespace {

const QString kLegacyOrganization = QString::fromLatin1(kAppPackage);
const QString kTokenEntry = QStringLiteral("sessionToken");
const QString kPasswordEntry = QStringLiteral("password");
const QString kEmailType = QStringLiteral("email");
const QString kMobileType = QStringLiteral("mobile");
const QString kAreaCode = QStringLiteral("86");
const QString kBusyText = QStringLiteral("Another request is in progress");

// Binds the account details in the settings file to the secrets saved with them: the two are written
// apart (the file by the disk writer, the secrets by the keychain), and either write can fail alone.
QString sessionTag(const QString& token, const QString& password) {
    // The line break keeps the border between the two parts visible: the pairs "ab", "c" and "a",
    // "bc" would otherwise hash the same text. With it they become "ab\nc" and "a\nbc".
    const QByteArray bound = token.toUtf8() + '\n' + password.toUtf8();
    // SHA-256 gives 64 hex digits, of which the first 16 are kept. Changing the input, the length
    // or the encoding makes every tag already in a settings file mismatch, and those users would
    // have to sign in again.
    return QString::fromLatin1(QCryptographicHash::hash(bound, QCryptographicHash::Sha256).toHex().left(16));
}

// Reads the session token and the password, on the store's thread. Copies written by earlier builds move
// into the store once.
void readStoredSecrets(CredentialStore& store, StoredSession& session) {
    // Returns the store's value if it has one and the old copy from the settings file otherwise.
    // The token is read before the password, and a failure on the token makes the second call
    // return the old password without asking the store.
    auto readSecret = [&](const QString& entry, const QString& legacy) {
        // A store that did not complete the first read (no answer in the bus's time, say) is not kept
        // waiting on for the second.
        if (!session.store.ok())
            return legacy;
        QString value;
        const auto status = store.read(entry, &value);
        if (status == CredentialStore::Status::Ok)
            return value;
        session.store.note(status, store);
        // Reached with the store still Ok only when it answered and holds no such entry. The old
        // copy is then moved in; an entry that exists already has returned above, so an old copy
        // cannot overwrite it.
        if (!legacy.isEmpty() && session.store.ok())
            session.store.note(store.write(entry, legacy), store);
        return legacy;
    };
    session.token = readSecret(kTokenEntry, session.legacyToken);
    session.password = readSecret(kPasswordEntry, session.legacyPassword);
}

// Old builds kept the session under another organisation name; drop their Auth group wherever it is.
void clearLegacyAuthCredentialCopies() {
    const QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        return;
    // The organisation name the app runs under now is taken out of the list, as are empty names
    // and repeats. What remains are other names, so the job cannot drop the Auth group from a file
    // under the current one.
    QStringList candidates{QCoreApplication::organizationDomain(), kLegacyOrganization};
    candidates.removeAll(QCoreApplication::organizationName());
    candidates.removeAll(QString());
    candidates.removeDuplicates();
    // No copy of this process reads those files: they are looked at and written on the disk writer alone.
    DiskWriter::post([candidates, application] {
        for (const QString& organization : candidates) {
            QSettings legacy(QSettings::IniFormat, QSettings::UserScope, organization, application);
            if (!QFile::exists(legacy.fileName()))
                continue;
            legacy.remove(QStringLiteral("Auth"));
            legacy.sync();
        }
    });
}

QByteArray compact(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The requests to the panel in this code start here, so they share one network handler. Tolerant
// parsing lets Qt repair small slips in the address, such as a stray percent sign, instead of
// giving an invalid URL.
NetworkRequest panelRequest(const QString& url) {
    NetworkRequest request = NetworkHandler::getDirectInstance()->request();
    request.url(QUrl(url, QUrl::TolerantMode));
    return request;
}

// Calls that create or renew a session say where they come from and which identity kind they use.
void addSessionHeaders(NetworkRequest& request, const QString& loginType) {
    request.headers({{QByteArrayLiteral("X-Original-Forwarded-For"), Platform::publicIpAddress().toUtf8()},
                     {QByteArrayLiteral("User-Agent"), Platform::userAgent().toUtf8()},
                     {QByteArrayLiteral("Login-Type"), loginType.toUtf8()}});
}

// Every call that creates or renews a session carries a password or a code in its body.
QJsonObject postSession(const QString& url, const QJsonObject& body, const QString& loginType) {
    NetworkRequest request = panelRequest(url);
    request.body(compact(body)).secretBody();
    addSessionHeaders(request, loginType);
    // The call is synchronous and failures arrive as a NetworkError. Other events are handled
    // during the wait, so a caller must compare its generation before it acts on the reply.
    return API::replyObject(request.post());
}

// Like postSession() but without the session headers. checkCode() and the e-mail reset pass true
// for secretBody because their bodies hold a code or a password; requests that only ask for a code
// leave it false.
QJsonObject postPlain(const QString& url, const QJsonObject& body, bool secretBody = false) {
    NetworkRequest request = panelRequest(url);
    request.body(compact(body)).secretBody(secretBody);
    return API::replyObject(request.post());
}

// The failure text of a code step: the panel's words unless they are empty or claim success.
QString codeFailureText(const QString& msg, const QString& fallback) {
    // A reply can say "success" while its status is false; showing that word as the reason of a
    // failure would mislead, so the fallback is taken. A message such as "Too many requests"
    // passes through unchanged.
    return !msg.isEmpty() && !API::isSuccessMsg(msg) ? msg : fallback;
}

// NaN counts as different from everything, itself included, so a figure that is NaN is announced
// again with each reply rather than being taken as unchanged.
bool differs(double a, double b) {
    return std::isnan(a) || std::isnan(b) || a != b;
}

} // namespace

AuthHandler* AuthHandler::getInstance() {
    // Torn down with the application object, after which no settings or network access is possible.
    return AppScopedSingleton<AuthHandler>::instance([] { return new AuthHandler(nullptr); });
}

// Qt runs the slots of a signal in the order they were connected. A later handler of
// isLoggedInChanged therefore finds the generation already moved and the old user information
// marked as unknown. Code that waits across such a change keeps the earlier number and compares it
// afterwards.
AuthHandler::AuthHandler(QObject* parent)
    : QObject(parent) {
    // Connected first, so it runs before every other handler of the change.
    connect(this, &AuthHandler::isLoggedInChanged, this, [this] { ++m_sessionGeneration; });
    // Nothing of the user information of the session before is known for the next one.
    connect(this, &AuthHandler::isLoggedInChanged, this, [this] { setUserInfoState(false, false, false); });
    loadRegistrationMethodsCache();
}

AuthHandler::~AuthHandler() = default;

// ---- stored session -------------------------------------------------------------------------------

void AuthHandler::setAuthToken(const QString& token) {
    m_authToken = token;
    // An expiry that is not above zero is unknown: tokenIsExpired() then stays false, and it is
    // left to the panel to refuse the token.
    m_tokenExpiresAt = jwtExpiresAt(token);
    const QString expiry = m_tokenExpiresAt > 0
                               ? QDateTime::fromSecsSinceEpoch(m_tokenExpiresAt).toString(Qt::ISODate)
                               : QStringLiteral("(unknown)");
    qDebug().noquote() << "[AuthHandler] Auth token expiry:" << expiry;
}

bool AuthHandler::tokenIsExpired() const {
    // The second of the expiry itself counts as expired: with an expiry of 1000, the token is good
    // at 999 and expired at 1000. An unknown expiry never counts as expired.
    return m_tokenExpiresAt > 0 && QDateTime::currentSecsSinceEpoch() >= m_tokenExpiresAt;
}

// Writes the members as they are now, so callers must have set token, identity, login type,
// telephone and password first. The settings part is done on return; the secrets are saved by a
// job that may finish much later, and its outcome is only logged.
void AuthHandler::saveCredentials() {
    clearLegacyAuthCredentialCopies();
    SettingsFile& settings = AppSettings::create();
    settings.remove(QStringLiteral("Auth/token"));
    settings.setValue(QStringLiteral("Auth/email"), m_userEmail);
    settings.setValue(QStringLiteral("Auth/loginType"), m_loginType);
    // The key is removed rather than left alone, since an e-mail sign-in after a phone sign-in
    // would otherwise keep the number of the earlier account.
    if (!m_telephone.isEmpty())
        settings.setValue(QStringLiteral("Auth/telephone"), m_telephone);
    else
        settings.remove(QStringLiteral("Auth/telephone"));
    settings.remove(QStringLiteral("Auth/password"));
    settings.setValue(QStringLiteral("Auth/tokenExpiresAt"), m_tokenExpiresAt);

    // Computed from the same token and password that the job below carries. If only one of the two
    // writes succeeds, the tag and the secrets disagree at the next start and takeStoredSession()
    // drops the secrets.
    settings.setValue(QStringLiteral("Auth/sessionTag"), sessionTag(m_authToken, m_password));

    // The keychain may wait for the user (a keyring to unlock): the save goes on behind the sign-in.
    const QString file = settings.fileName();
    // Shared by the job, which fills it on the store's thread, and the completion, which reads it
    // afterwards; this function has long returned by then.
    auto outcome = std::make_shared<StoreOutcome>();
    // The token and the password are captured by value: the members may belong to another session,
    // or be cleared, before the job gets its turn.
    CredentialStore::post(
        this,
        [outcome, token = m_authToken, password = m_password](CredentialStore& store) {
            // An empty value removes the entry. After a phone sign-in with a code alone there is
            // no password, and the one of an earlier account must not stay behind to be paired
            // with the new token.
            for (const auto& [entry, value] : {std::pair{kTokenEntry, token}, std::pair{kPasswordEntry, password}})
                outcome->note(value.isEmpty() ? store.remove(entry) : store.write(entry, value), store);
            // Nobody hears of it after the application's end but the log.
            if (!outcome->ok() && QThread::currentThread()->isInterruptionRequested())
                qWarning().noquote() << "[AuthHandler] The app ended before the desktop's keychain had saved "
                                        "the session: the next start asks for a sign-in again";
        },
        [this, outcome, file] {
            if (outcome->ok())
                qDebug().noquote() << "[AuthHandler] Session saved in the desktop's keychain, account details in"
                                   << file;
            else
                noteStoreUnavailable(outcome->failure, outcome->reason, file);
        });
}

// Said once per run, however many store calls fail: what is missing and what it means for the session. The
// start's read that failed is said apart, as what it is.
void AuthHandler::noteStoreUnavailable(CredentialStore::Status failure, const QString& reason,
                                       const QString& settingsFile, bool reading) {
    // Unavailable is taken as a keychain service that is not running. Any other failure means that
    // it is there but did not complete the call.
    const bool running = failure != CredentialStore::Status::Unavailable;
    const QString what = running
                             ? QStringLiteral("The desktop's keychain is running but did not complete a call")
                             : QStringLiteral("The desktop's keychain service is not running");
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    // A read that failed takes nothing out of a keychain that is there: the next start reads it again.
    if (reading && running) {
        qDebug().noquote() << QStringLiteral("[AuthHandler] %1%2: the stored session was not read, so this "
                                             "run starts signed out; it stays in the keychain for the next "
                                             "start")
                                  .arg(what, why);
        // Returns without setting the once-per-run flag, so a save that fails later in the same
        // run is still logged.
        return;
    }
    if (m_storeUnavailableLogged)
        return;
    m_storeUnavailableLogged = true;
    qDebug().noquote() << QStringLiteral("[AuthHandler] %1%2: the session is kept for this run only, so the next "
                                         "start asks for a sign-in again; the settings file %3 keeps the "
                                         "account's e-mail or mobile number and the token's expiry, never the "
                                         "session token or the password")
                              .arg(what, why, settingsFile);
}

void AuthHandler::loadCredentials() {
    SettingsFile& settings = AppSettings::create();
    qDebug().noquote() << "[AuthHandler] Loading credentials from:" << settings.fileName();
    // Held by the job, its completion and, if an account call is running by then, m_heldSession.
    // The settings are read here, before the job is posted, so the store's thread touches nothing
    // but this object.
    auto session = std::make_shared<StoredSession>();
    session->email = settings.value(QStringLiteral("Auth/email")).toString();
    // A file without a login type is read as an e-mail account; the type decides which identity
    // and which address a renewal uses.
    session->loginType = settings.value(QStringLiteral("Auth/loginType"), kEmailType).toString();
    session->telephone = settings.value(QStringLiteral("Auth/telephone")).toString();
    session->expiresAt = settings.value(QStringLiteral("Auth/tokenExpiresAt"), 0).toLongLong();
    session->tag = settings.value(QStringLiteral("Auth/sessionTag")).toString();
    session->legacyToken = settings.value(QStringLiteral("Auth/token")).toString();
    session->legacyPassword = settings.value(QStringLiteral("Auth/password")).toString();
    session->hasLegacyCopies =
        settings.contains(QStringLiteral("Auth/token")) || settings.contains(QStringLiteral("Auth/password"));

    // A file that names no account pairs with no secret (takeStoredSession()): the keychain is not asked.
    if (session->email.isEmpty() && !session->hasLegacyCopies) {
        qDebug().noquote() << "[AuthHandler] The settings name no account: the keychain is not read";
        // With no identity, token or password to take, the start runs on to a renewal that cannot
        // begin, and so ends in sessionExpired within this same call.
        takeStoredSession(*session);
        continueSessionStart();
        return;
    }

    // The keychain may wait for the user to unlock it, or not answer at all: the session start goes on
    // once it has answered, with `isInitializing` true meanwhile for a few seconds at most. After that
    // the window is free, and says that the keychain has not answered yet.
    const quint64 read = ++m_keychainReadsBegun;
    // The number of the read still waited for, or 0 once it is answered. The timer below compares
    // it: if read 1 was answered, it finds 0 instead of 1 and does nothing; if a second read has
    // begun, it finds 2 and leaves that read to its own timer.
    m_unansweredKeychainRead = read;
    CredentialStore::post(
        this, [session](CredentialStore& store) { readStoredSecrets(store, *session); },
        [this, session, read, generation = m_sessionGeneration] {
            // Only the latest read may clear the mark, so a late answer to an earlier read does
            // not make the current one look answered.
            if (m_unansweredKeychainRead == read)
                m_unansweredKeychainRead = 0;
            keychainAnswered(session, generation);
        });
    // The timer does not cancel the read. It only frees the window, and the completion above still
    // delivers the answer whenever it comes.
    QTimer::singleShot(m_keychainPatienceMs, this, [this, read] {
        if (m_unansweredKeychainRead != read || !m_isInitializing)
            return;
        qDebug().noquote() << "[AuthHandler] The desktop's keychain has not answered the read of the stored "
                              "session for"
                           << m_keychainPatienceMs / 1000.0
                           << "s: the window is free meanwhile; a sign-in by hand wins over its late answer";
        // Set before isInitializing goes false, so that a handler of isInitializingChanged already
        // finds the reason why no session is there yet.
        setKeychainWaiting(true);
        endInitializing();
    });
}

// Takes the stored session, parks it or drops it. `generation` is the session number from when the
// read began, and it stays that number when the session is parked and handed in again by
// endAccountCall().
void AuthHandler::keychainAnswered(const std::shared_ptr<StoredSession>& session, quint64 generation) {
    setKeychainWaiting(false);
    // A sign-in (or registration, or reset) waits for the panel: its outcome comes first.
    if (m_accountCallBusy) {
        // endAccountCall() brings the parked session back. If the running sign-in succeeds, the
        // generation has moved and the stored session is dropped; if it fails, the generation is
        // unchanged and the stored session is restored.
        m_heldSession = session;
        m_heldSessionGeneration = generation;
        return;
    }
    // Signed in or out while the keychain was read: what the user did stands.
    if (generation != m_sessionGeneration) {
        qDebug().noquote() << "[AuthHandler] The session changed while the stored one was read; "
                              "the stored one is left";
        endInitializing();
        return;
    }
    takeStoredSession(*session);
    continueSessionStart();
}

// May be called more than once for a start: the patience timer can end it first, and
// continueSessionStart() calls it again after a late answer. The guard keeps the second call from
// emitting.
void AuthHandler::endInitializing() {
    if (!m_isInitializing)
        return;
    m_isInitializing = false;
    emit isInitializingChanged();
}

void AuthHandler::setKeychainWaiting(bool waiting) {
    if (m_keychainWaiting == waiting)
        return;
    m_keychainWaiting = waiting;
    emit keychainWaitingChanged();
}

// Copies the stored session into the members without emitting anything; continueSessionStart()
// must follow, since it decides whether the session holds and tells the window.
void AuthHandler::takeStoredSession(const StoredSession& session) {
    SettingsFile& settings = AppSettings::create();
    m_userEmail = session.email;
    m_loginType = session.loginType;
    m_telephone = session.telephone;
    m_tokenExpiresAt = session.expiresAt;
    m_authToken = session.token;
    m_password = session.password;
    if (session.hasLegacyCopies) {
        settings.remove(QStringLiteral("Auth/token"));
        settings.remove(QStringLiteral("Auth/password"));
    }
    if (!session.store.ok())
        noteStoreUnavailable(session.store.failure, session.store.reason, settings.fileName(), true);

    // Secrets that the file's account details were not saved with (one of the two writes failed, or
    // the file names no account at all) belong to another sign-in: neither restored nor renewed.
    const bool fromKeychain = (!session.token.isEmpty() && session.token != session.legacyToken) ||
                              (!session.password.isEmpty() && session.password != session.legacyPassword);
    // Example: a new sign-in reached the settings file, but the keychain still holds the earlier
    // token. The tag in the file was made from the new pair, the one computed here from the old
    // pair, and they differ. A file without a tag passes if it names an account.
    const bool paired = !session.email.isEmpty() &&
                        (session.tag.isEmpty() || session.tag == sessionTag(session.token, session.password));
    // Secrets equal to the old copies in the settings file came from beside the account details,
    // so they need no pairing. Only those that the keychain supplied on its own are dropped on a
    // mismatch. With both cleared, the start cannot renew either and asks for a sign-in.
    if (fromKeychain && !paired) {
        qDebug().noquote() << "[AuthHandler] The session in the desktop's keychain was not saved with the "
                              "account details of"
                           << settings.fileName() << "(one of the two was not written): a sign-in is needed";
        m_authToken.clear();
        m_password.clear();
    }

    // Without this a token saved with no expiry would count as never expired, and the start would
    // restore it even if the token's own claim says it is over.
    if (!m_authToken.isEmpty() && m_tokenExpiresAt < 1)
        m_tokenExpiresAt = jwtExpiresAt(m_authToken);
    qDebug().noquote() << "[AuthHandler] Token loaded:" << (m_authToken.isEmpty() ? "empty" : "exists");
}

// Removes what is stored, not what is in memory: the members, m_password among them, are the
// caller's to clear. The settings go at once, the keychain entries in a later job whose failure is
// only logged.
void AuthHandler::clearCredentials() {
    qDebug().noquote() << "[AuthHandler] Clearing credentials";
    SettingsFile& settings = AppSettings::create();
    settings.remove(QStringLiteral("Auth"));
    auto outcome = std::make_shared<StoreOutcome>();
    CredentialStore::post(
        this,
        [outcome](CredentialStore& store) {
            for (const QString& entry : {kTokenEntry, kPasswordEntry})
                outcome->note(store.remove(entry), store);
        },
        [this, outcome, file = settings.fileName()] {
            if (!outcome->ok())
                noteStoreUnavailable(outcome->failure, outcome->reason, file);
        });
    clearLegacyAuthCredentialCopies();
}

// Emits nothing, so that callers can finish their other changes and then announce them together.
// m_password is left as it is: endSession() and endSessionAsRefused() clear it themselves, while
// continueSessionStart() keeps it after a transport failure. Emptying m_userInfoRefreshToken makes
// a reply still on its way count as outdated in settle().
void AuthHandler::resetSessionState() {
    m_authToken.clear();
    m_userEmail.clear();
    m_loginType = kEmailType;
    m_telephone.clear();
    m_userInfoRefreshInFlight = false;
    m_tokenExpiresAt = 0;
    m_userInfoRefreshToken.clear();
    m_userBalance = 0;
    m_userGiftAmount = 0;
    m_userReferCode.clear();
}

// ---- small state helpers ----------------------------------------------------------------------------

void AuthHandler::setLoading(bool loading) {
    m_isLoading = loading;
    emit isLoadingChanged();
}

void AuthHandler::setRegistrationState(RegistrationState state) {
    m_registrationState = state;
    emit registrationStateChanged();
}

void AuthHandler::setPasswordResetState(PasswordResetState state) {
    m_passwordResetState = state;
    emit passwordResetStateChanged();
}

// The synchronous calls let events run while they wait, so a second button press can enter another
// of these methods before the first has returned. The flag turns it away. Each true result must be
// matched by endAccountCall(), on the error path too, or later account calls would be refused as
// busy.
bool AuthHandler::beginAccountCall() {
    if (m_accountCallBusy)
        return false;
    m_accountCallBusy = true;
    return true;
}

void AuthHandler::endAccountCall() {
    m_accountCallBusy = false;
    // The stored session that the keychain answered meanwhile: taken once the call's outcome is out.
    if (m_heldSession) {
        // Queued because finishAccountCall() comes before its caller handles the reply. Run
        // directly, the stored session would be taken before a successful sign-in has moved the
        // generation, and would then be overwritten or announced twice.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Taking the pointer out first makes a second queued call find nothing. If another
                // account call has begun by now, keychainAnswered() parks the session again.
                if (auto session = std::exchange(m_heldSession, nullptr))
                    keychainAnswered(session, m_heldSessionGeneration);
            },
            Qt::QueuedConnection);
    }
}

// Frees the busy flag and the loading state in either case, then says whether the outcome is still
// awaited. Example: a sign-in starts under generation 3 and resetLoginState() makes it 4 during
// the wait; 4 is not 3, so the caller drops the reply without a signal. Pass the counter's current
// value first, read after the wait.
bool AuthHandler::finishAccountCall(int flowGeneration, int startedUnder) {
    endAccountCall();
    setLoading(false);
    return flowGeneration == startedUnder;
}

// Stores and saves the new session but leaves the signals to the caller. An empty password is
// valid after a sign-in by code; such a session cannot be renewed later, because
// reauthenticateWithSavedPassword() needs one.
void AuthHandler::signInAccepted(const QString& token, const QString& identity, const QString& loginType,
                                 const QString& telephone, const QString& password) {
    setAuthToken(token);
    m_userEmail = identity;
    m_loginType = loginType;
    m_telephone = telephone;
    m_password = password;
    saveCredentials();
}

// ---- sign-in and sign-out ---------------------------------------------------------------------------

bool AuthHandler::login(const QString& email, const QString& password) {
    if (!beginAccountCall()) {
        emit loginFailed(kBusyText);
        return false;
    }
    // Read before the request goes out; the comparison after the reply is worthless if this is
    // taken any later.
    const int generation = m_signInGeneration;
    setLoading(true);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("identifier"), email},
                           {QStringLiteral("password"), password}};
    try {
        const auto reply =
            API::fromJson<API::LoginResponse>(postSession(ApiEndpoints::Auth::Login, body, kEmailType));
        if (!finishAccountCall(m_signInGeneration, generation))
            return false;
        // A "success" without a token would leave a signed-out session that claims to be signed in.
        if (!API::isSuccessMsg(reply.msg) || reply.data.token.isEmpty()) {
            // The panel's text is shown only when it explains a failure. A reply of "success" with
            // an empty token gives "Login failed." instead.
            const bool useMsg = !reply.msg.isEmpty() && !API::isSuccessMsg(reply.msg);
            emit loginFailed(useMsg ? reply.msg : QStringLiteral("Login failed."));
            return false;
        }
        // The session must be complete before the signals below, as their handlers read it.
        // isLoggedInChanged goes first and moves the generation, which also invalidates a stored
        // session that the keychain has yet to deliver.
        signInAccepted(reply.data.token, email, kEmailType, QString(), password);
        emit isLoggedInChanged();
        emit userEmailChanged();
        emit loginSucceeded();
        return true;
    } catch (const NetworkError& error) {
        if (!finishAccountCall(m_signInGeneration, generation))
            return false;
        emit loginFailed(error.isAuthError() ? QStringLiteral("Invalid email or password")
                                             : error.userMessage());
        return false;
    }
}

bool AuthHandler::loginWithPhonePassword(const QString& telephone, const QString& password) {
    return loginWithPhoneCode(telephone, password, QString());
}

bool AuthHandler::loginWithPhoneCode(const QString& telephone, const QString& password, const QString& code) {
    if (!beginAccountCall()) {
        emit loginFailed(kBusyText);
        return false;
    }
    const int generation = m_signInGeneration;
    setLoading(true);
    QJsonObject body{{QStringLiteral("telephone"), telephone},
                     {QStringLiteral("telephone_area_code"), kAreaCode},
                     {QStringLiteral("identifier"), telephone},
                     {QStringLiteral("telephone_code"), code}};
    // An empty password is left out of the body, while telephone_code is sent even when empty, as
    // it is for a sign-in by password.
    if (!password.isEmpty())
        body.insert(QStringLiteral("password"), password);
    try {
        const auto reply = API::fromJson<API::LoginResponse>(
            postSession(ApiEndpoints::Auth::LoginTelephone, body, kMobileType));
        if (!finishAccountCall(m_signInGeneration, generation))
            return false;
        if (!API::isSuccessMsg(reply.msg) || reply.data.token.isEmpty()) {
            const bool useMsg = !reply.msg.isEmpty() && !API::isSuccessMsg(reply.msg);
            emit loginFailed(useMsg ? reply.msg : QStringLiteral("Login failed."));
            return false;
        }
        // The shown identity gets the prefix and m_telephone keeps the bare number: 123456 is
        // shown as "+86 123456", but renewals send 123456 with the area code in its own field.
        signInAccepted(reply.data.token, QStringLiteral("+86 ") + telephone, kMobileType, telephone,
                       password);
        emit isLoggedInChanged();
        emit userEmailChanged();
        emit loginSucceeded();
        return true;
    } catch (const NetworkError& error) {
        if (!finishAccountCall(m_signInGeneration, generation))
            return false;
        if (error.isAuthError()) {
            // Without a code the panel refused the number or the password, not a code.
            emit loginFailed(code.isEmpty() ? QStringLiteral("Invalid phone number or password")
                                            : QStringLiteral("Invalid verification code"));
        } else {
            emit loginFailed(error.userMessage());
        }
        return false;
    }
}

// Two requests under one account call. The first tries the number and the password at the sign-in
// address and its token is not used; only if it succeeds does the second ask for the SMS. Signing
// in is left to loginWithPhoneCode() once the user has the code.
void AuthHandler::requestPhoneLoginCode(const QString& telephone, const QString& password) {
    if (!beginAccountCall()) {
        emit loginFailed(kBusyText);
        return;
    }
    const int generation = m_signInGeneration;
    setLoading(true);
    const QJsonObject check{{QStringLiteral("telephone"), telephone},
                            {QStringLiteral("telephone_area_code"), kAreaCode},
                            {QStringLiteral("identifier"), telephone},
                            {QStringLiteral("password"), password}};
    try {
        const auto reply = API::fromJson<API::LoginResponse>(
            postSession(ApiEndpoints::Auth::LoginTelephone, check, kMobileType));
        // A sign-in reset meanwhile asks for no code either.
        if (!API::isSuccessMsg(reply.msg) || m_signInGeneration != generation) {
            if (!finishAccountCall(m_signInGeneration, generation))
                return;
            // Three kinds of refusal are recognised by their wording, whatever the letter case,
            // and shown in the panel's words. Any other text, an empty one included, becomes the
            // general message about number or password.
            const QString lower = reply.msg.toLower();
            const bool named = lower.contains(QLatin1String("not enabled")) ||
                               lower.contains(QLatin1String("phone number")) ||
                               lower.contains(QLatin1String("not exist"));
            emit loginFailed(named ? reply.msg : QStringLiteral("Invalid phone number or password"));
            return;
        }
        // Type 2 is also what sendCode() uses outside registration, where the type is 1.
        const QJsonObject send{{QStringLiteral("telephone"), telephone},
                               {QStringLiteral("telephone_area_code"), kAreaCode},
                               {QStringLiteral("type"), 2}};
        const auto sent =
            API::fromJson<API::SendCodeResponse>(postPlain(ApiEndpoints::Common::SendSmsCode, send));
        if (!finishAccountCall(m_signInGeneration, generation))
            return;
        if (API::isSuccessMsg(sent.msg) && sent.status)
            emit phoneLoginCodeSent();
        else
            emit phoneLoginCodeFailed(codeFailureText(sent.msg, QStringLiteral("Failed to send code")));
    } catch (const NetworkError& error) {
        if (!finishAccountCall(m_signInGeneration, generation))
            return;
        emit loginFailed(error.isAuthError() ? QStringLiteral("Invalid phone number or password")
                                             : error.userMessage());
    }
}

// Asks for the code without a password check first, so failures here go out through
// phoneLoginCodeFailed and not loginFailed, the busy case included.
void AuthHandler::sendPhoneLoginVerificationCode(const QString& telephone) {
    if (!beginAccountCall()) {
        emit phoneLoginCodeFailed(kBusyText);
        return;
    }
    const int generation = m_signInGeneration;
    setLoading(true);
    const QJsonObject send{{QStringLiteral("telephone"), telephone},
                           {QStringLiteral("telephone_area_code"), kAreaCode},
                           {QStringLiteral("type"), 2}};
    try {
        const auto sent =
            API::fromJson<API::SendCodeResponse>(postPlain(ApiEndpoints::Common::SendSmsCode, send));
        if (!finishAccountCall(m_signInGeneration, generation))
            return;
        if (API::isSuccessMsg(sent.msg) && sent.status)
            emit phoneLoginCodeSent();
        else
            emit phoneLoginCodeFailed(codeFailureText(sent.msg, QStringLiteral("Failed to send code")));
    } catch (const NetworkError& error) {
        if (!finishAccountCall(m_signInGeneration, generation))
            return;
        emit phoneLoginCodeFailed(error.message());
    }
}

void AuthHandler::logout() {
    // Asked for from inside a synchronous call's wait, it ends the session once that call has returned.
    NestedWait::apply(this, [this, generation = m_sessionGeneration] {
        // The sign-out may have been put off until a waiting call returned. If that call signed in
        // a new session, the generation has moved and the request, made for the earlier session,
        // is dropped.
        if (generation == m_sessionGeneration)
            endSession();
    });
}

void AuthHandler::endSession() {
    resetSessionState();
    m_password.clear();
    // A registration still waiting for its reply would otherwise finish after the sign-out and
    // sign its account in.
    ++m_registrationGeneration;
    // Set directly instead of through setRegistrationState(), which would emit while the code and
    // the stored credentials are still in place. The signal follows at the end with the others.
    m_registrationState = RegistrationState::Idle;
    m_pendingRegistrationCode.clear();
    clearCredentials();
    emit isLoggedInChanged();
    emit userEmailChanged();
    emit userBalanceChanged();
    emit userGiftAmountChanged();
    emit userReferCodeChanged();
    emit registrationStateChanged();
}

// ---- session start, renewal and recovery ------------------------------------------------------------

bool AuthHandler::reauthenticateWithSavedPassword(bool* rejected) {
    // The pointer is optional. It is set to false before anything can return, so true means
    // exactly that the panel refused the saved password, as opposed to a missing password or a
    // failed connection.
    if (rejected)
        *rejected = false;
    // Every caller that needs a renewal while one runs shares it instead of signing in again. The
    // request runs asynchronously and each caller waits in its own loop, so loops nested in any order
    // all unwind once the reply is in.
    if (!m_renewalInFlight) {
        const bool mobile = m_loginType == kMobileType;
        const QString identity = mobile ? m_telephone : m_userEmail;
        if (m_password.isEmpty() || identity.isEmpty()) {
            qDebug().noquote() << "[AuthHandler] reauthenticate: missing saved credentials";
            // Leaves `rejected` false, just as a network failure does. Callers tell the two apart
            // by looking at m_password as well.
            return false;
        }
        startRenewedSignIn(mobile, identity);
    }
    // Asked again because the request may have finished while it was being started. Its finish
    // step quits only loops already in the list, so a loop entered now would have nobody to end
    // it.
    if (m_renewalInFlight) {
        // Marks this as a synchronous wait for as long as the scope lives, so a sign-out asked for
        // meanwhile is put off by NestedWait::apply() until the wait is over.
        const NestedWait::Scope waiting;
        QEventLoop wait;
        // Listed before exec(), since the reply can only arrive while the loop runs, and taken out
        // right after it. The loop lives on this stack frame, and a pointer left in the list would
        // dangle at the next renewal.
        m_renewalWaiters.append(&wait);
        wait.exec();
        m_renewalWaiters.removeAll(&wait);
    }
    if (rejected)
        *rejected = m_renewalRejected;
    return m_renewalResult;
}

namespace {

// The renewed sign-in's answer, read on the panel reader. Only the panel's own refusal (another "msg") may
// end the session: a success without its token is no answer (panelReply.h), a failed renewal.
API::LoginResponse readRenewal(const QByteArray& body) {
    const QJsonObject reply = PanelReply::envelope(body);
    // A refusal is handed on as it is and ends in finish(false, true). The checks below apply to a
    // success only; a missing or empty token goes to the error handler instead, so stored
    // credentials are not deleted because of a malformed reply.
    if (!API::isSuccess(reply))
        return API::fromJson<API::LoginResponse>(reply);
    const API::ShapeCheck check;
    API::requiredValue(API::requiredObject(reply, QLatin1String("data")), QLatin1String("token"));
    API::LoginResponse renewal = API::fromJson<API::LoginResponse>(reply);
    API::checkPresent(!renewal.data.token.isEmpty());
    return renewal;
}

} // namespace

// The caller must have made sure that no renewal is running and that the password and the identity
// are not empty. Returns once the request is sent; the result is left in m_renewalResult and
// m_renewalRejected for the waiting callers.
void AuthHandler::startRenewedSignIn(bool mobile, const QString& identity) {
    QJsonObject body;
    if (mobile) {
        body = {{QStringLiteral("telephone"), identity},
                {QStringLiteral("telephone_area_code"), kAreaCode},
                {QStringLiteral("identifier"), identity},
                {QStringLiteral("password"), m_password}};
    } else {
        body = {{QStringLiteral("email"), identity},
                {QStringLiteral("identifier"), identity},
                {QStringLiteral("password"), m_password}};
    }
    m_renewalInFlight = true;
    m_renewalResult = false;
    m_renewalRejected = false;
    // The result and the in-flight mark are set before the loops are told to quit, because each
    // waiter reads them as soon as its loop returns. Every path of the two handlers below has to
    // call this once, or the callers wait on.
    auto finish = [this](bool result, bool rejected) {
        m_renewalResult = result;
        m_renewalRejected = rejected;
        m_renewalInFlight = false;
        // quit() only marks a loop to end. The waiters remove themselves later, when control is
        // back in their own frames, so the list does not change during this iteration.
        for (QEventLoop* waiter : std::as_const(m_renewalWaiters))
            waiter->quit();
    };
    qDebug().noquote() << "[AuthHandler] reauthenticate: calling login endpoint";
    NetworkRequest request =
        panelRequest(mobile ? ApiEndpoints::Auth::LoginTelephone : ApiEndpoints::Auth::Login);
    request.body(compact(body)).secretBody();
    addSessionHeaders(request, mobile ? kMobileType : kEmailType);
    request.postAsync(
        this, &readRenewal,
        [this, finish, mobile, identity](const API::LoginResponse& reply) {
            // Signed out (or in as someone else) while waiting: the renewal no longer has a session.
            if ((mobile ? m_telephone : m_userEmail) != identity) {
                // Neither renewed nor refused: the reply is for an identity that is no longer the
                // current one, so its token is not stored and nobody's credentials are cleared.
                finish(false, false);
                return;
            }
            if (API::isSuccessMsg(reply.msg) && !reply.data.token.isEmpty()) {
                // No isLoggedInChanged here: a renewed token continues the same session, so the
                // generation stays and code waiting under it remains valid.
                setAuthToken(reply.data.token);
                saveCredentials();
                qDebug().noquote() << "[AuthHandler] reauthenticate: token renewed";
                finish(true, false);
                return;
            }
            qDebug().noquote() << "[AuthHandler] reauthenticate: login rejected";
            finish(false, true);
        },
        [this, finish](const NetworkError& error) {
            qDebug().noquote() << "[AuthHandler] reauthenticate error: code" << int(error.errorCode())
                               << "httpStatus:" << error.httpStatusCode();
            // An authentication error is passed to the callers as a rejection, and they decide
            // what becomes of the session. Other errors say nothing about the password and are
            // reported as a validation that could not be done.
            if (!error.isAuthError())
                emit tokenValidationFailed(error.message());
            finish(false, error.isAuthError());
        });
}

// May return before the outcome is known, as the keychain answers later. The start ends in
// sessionRestored or sessionExpired, or in neither if the user signed in or out first.
void AuthHandler::initializeSession() {
    qDebug().noquote() << "[AuthHandler] initializeSession() called";
    m_isInitializing = true;
    emit isInitializingChanged();

    loadCredentials();
}

void AuthHandler::continueSessionStart() {
    qDebug().noquote() << "[AuthHandler] Loaded token:" << (m_authToken.isEmpty() ? "(empty)" : "(exists)");

    // After a late answer of the keychain the window is free during a renewal: a sign-in or sign-out by
    // hand meanwhile stands.
    const quint64 generation = m_sessionGeneration;
    // A renewal on its own does not move the generation, so a difference means that the session
    // was changed by something else during the wait. The start then only ends its initializing
    // state and touches nothing more.
    const auto userActed = [this, generation] {
        if (generation == m_sessionGeneration)
            return false;
        qDebug().noquote() << "[AuthHandler] The session changed during the start's renewal; it is left";
        endInitializing();
        return true;
    };

    if (m_authToken.isEmpty()) {
        qDebug().noquote() << "[AuthHandler] No token found, emitting sessionExpired";
        bool rejected = false;
        const bool renewed = reauthenticateWithSavedPassword(&rejected);
        if (userActed())
            return;
        if (!renewed) {
            // Only the panel's refusal deletes the stored credentials. After a start without a
            // connection they stay, and the next start can try the password again.
            if (rejected) {
                m_password.clear();
                clearCredentials();
            }
            endInitializing();
            emit sessionExpired();
            return;
        }
    }

    // Also passed after a renewal just above, whose fresh token normally goes straight through to
    // the restore below.
    if (tokenIsExpired()) {
        qDebug().noquote() << "[AuthHandler] Stored token expired; re-authenticating";
        bool rejected = false;
        const bool renewed = reauthenticateWithSavedPassword(&rejected);
        if (userActed())
            return;
        if (!renewed) {
            // The renewal failed without a refusal although a password was there, so the panel was
            // not reached or gave no usable answer. In that case the stored credentials stay for
            // the next start; after a refusal, or with no password to try, they are deleted. This
            // must be worked out before m_password is cleared.
            const bool transportFailure = !rejected && !m_password.isEmpty();
            resetSessionState();
            if (!transportFailure) {
                m_password.clear();
                clearCredentials();
            }
            endInitializing();
            emit isLoggedInChanged();
            emit userEmailChanged();
            emit userBalanceChanged();
            emit userGiftAmountChanged();
            emit userReferCodeChanged();
            emit sessionExpired();
            return;
        }
    }

    qDebug().noquote() << "[AuthHandler] Restoring cached session";
    // The panel has not been asked about the token here unless it was just renewed; only its
    // expiry was compared with the clock. A token withdrawn early shows at the first call that
    // uses it.
    endInitializing();
    emit isLoggedInChanged();
    emit userEmailChanged();
    emit sessionRestored();
}

// Returns true when the caller can repeat its request with the current token. It may wait for a
// renewal, with events running meanwhile.
bool AuthHandler::recoverFromAuthFailure(const QString& failedToken) {
    // Nobody is signed in: there is no session to recover, whatever token the caller carried.
    if (m_authToken.isEmpty())
        return false;
    // Example: a request goes out with token A, the session is renewed to token B, then the
    // refusal of A arrives. B has not been refused, so no new sign-in is made. An empty
    // failedToken counts as a failure of the current token.
    if (!failedToken.isEmpty() && failedToken != m_authToken) {
        qDebug().noquote() << "[AuthHandler] Auth failure was for an older token; using renewed token";
        return true;
    }
    qDebug().noquote() << "[AuthHandler] Recovering from auth failure with saved credentials";
    return reauthenticateWithSavedPassword(nullptr);
}

// ---- user information and session check -------------------------------------------------------------

namespace {

// The user information as the panel reader reads it. A success whose record has the wrong shape fails
// (panelReply.h): the figures it would give are none the window may show.
struct UserInfoReply {
    QString msg;
    API::User user;
};

UserInfoReply readUserInfo(const QByteArray& body) {
    const QJsonObject reply = PanelReply::envelope(body);
    UserInfoReply info{API::readMessage(reply), {}};
    // The user record is left at its defaults; callers look at msg before they use it.
    if (!API::isSuccess(reply))
        return info;
    // Started only after the success test, since a refusal need not carry a "data" object and must
    // reach the caller as a refusal, not as a malformed reply.
    const API::ShapeCheck check;
    info.user = API::fromJson<API::User>(API::requiredObject(reply, QLatin1String("data")));
    return info;
}

} // namespace

// A refusal inside a synchronous call's wait ends the session once that call has returned, unless the
// session changed meanwhile (signed out, or a renewal was taken after all).
void AuthHandler::endSessionAfterRefusal() {
    NestedWait::apply(this, [this, generation = m_sessionGeneration, token = m_authToken] {
        if (generation == m_sessionGeneration && token == m_authToken)
            endSessionAsRefused();
    });
}

// Differs from endSession() in two ways: it emits sessionExpired, so the window can ask for a new
// sign-in, and it leaves a registration in progress alone.
void AuthHandler::endSessionAsRefused() {
    resetSessionState();
    m_password.clear();
    clearCredentials();
    emit isLoggedInChanged();
    emit userEmailChanged();
    emit userBalanceChanged();
    emit userGiftAmountChanged();
    emit userReferCodeChanged();
    emit sessionExpired();
}

void AuthHandler::refreshUserInfo() {
    if (tokenIsExpired()) {
        qDebug().noquote() << "[AuthHandler] refreshUserInfo: token expired";
        bool rejected = false;
        if (!reauthenticateWithSavedPassword(&rejected)) {
            // A password is there and was not refused, so the renewal failed on the way. The
            // session stays, the refresh is marked as failed, and figures known from before remain
            // known.
            if (!rejected && !m_password.isEmpty()) {
                setUserInfoState(false, true, m_hasUserInfo);
                return;
            }
            endSessionAfterRefusal();
            return;
        }
    }
    refreshUserInfoAsync();
}

void AuthHandler::refreshUserInfoAsync(bool afterRenewal) {
    const QString token = m_authToken;
    if (token.isEmpty())
        return;
    // One request per token. If the token has changed since the running request began, a second
    // one is started and takes over m_userInfoRefreshToken, which makes the first reply outdated.
    if (m_userInfoRefreshInFlight && m_userInfoRefreshToken == token)
        return;
    m_userInfoRefreshInFlight = true;
    m_userInfoRefreshToken = token;
    setUserInfoState(true, m_userInfoFailed, m_hasUserInfo);
    qDebug().noquote() << "[AuthHandler] refreshUserInfoAsync: calling" << ApiEndpoints::User::Info;

    auto settle = [this, token]() {
        // Two questions: is this the latest request, and is its token still the session's?
        // Example: sent with A, then renewed to B. If nobody asked with B, this request is the
        // latest but not current, and the information is asked for again with B. If a request with
        // B is already running, this reply is simply dropped.
        const bool latest = m_userInfoRefreshToken == token;
        if (latest) {
            m_userInfoRefreshInFlight = false;
            m_userInfoRefreshToken.clear();
        }
        const bool current = !token.isEmpty() && token == m_authToken;
        // The token was renewed meanwhile: the reply says nothing, and the information is asked for again
        // with the new token.
        if (latest && !current) {
            if (isLoggedIn())
                refreshUserInfoAsync();
            else
                setUserInfoState(false, m_userInfoFailed, m_hasUserInfo);
        }
        return current;
    };
    NetworkRequest request = panelRequest(ApiEndpoints::User::Info);
    request.header(QByteArrayLiteral("Authorization"), token.toUtf8());
    request.getAsync(
        this, &readUserInfo,
        [this, token, settle, afterRenewal](const UserInfoReply& reply) {
            // Must come before anything else in both handlers: it frees the in-flight mark, and
            // without that a repeated request for the same token would be turned away.
            if (!settle())
                return;
            if (API::isSuccessMsg(reply.msg)) {
                applyUserInfo(reply.user);
                setUserInfoState(false, false, true);
                return;
            }
            qDebug().noquote() << "[AuthHandler] refreshUserInfoAsync: msg is not 'success'";
            setUserInfoState(false, true, m_hasUserInfo);
            // Any answer other than a success is handled as a refused token, with the same renewal
            // as an authentication error.
            handleAsyncUserInfoAuthFailure(token, afterRenewal);
        },
        [this, token, settle, afterRenewal](const NetworkError& error) {
            if (!settle())
                return;
            qDebug().noquote() << "[AuthHandler] refreshUserInfoAsync error: code" << int(error.errorCode())
                               << "httpStatus:" << error.httpStatusCode();
            setUserInfoState(false, true, m_hasUserInfo);
            if (error.isAuthError())
                handleAsyncUserInfoAuthFailure(token, afterRenewal);
            else
                emit tokenValidationFailed(error.message());
        });
}

// The panel's amounts are hundredths: 1200 becomes 12. Each value is compared first and stored
// before its own signal, so an unchanged reply emits nothing.
void AuthHandler::applyUserInfo(const API::User& user) {
    const double balance = user.balance / 100;
    if (differs(balance, m_userBalance)) {
        m_userBalance = balance;
        emit userBalanceChanged();
    }
    const double gift = user.gift_amount / 100;
    if (differs(gift, m_userGiftAmount)) {
        m_userGiftAmount = gift;
        emit userGiftAmountChanged();
    }
    if (user.refer_code != m_userReferCode) {
        m_userReferCode = user.refer_code;
        emit userReferCodeChanged();
    }
}

// All three flags are set before the single signal, so a handler never sees a mixture such as
// loading and already settled.
void AuthHandler::setUserInfoState(bool loading, bool failed, bool known) {
    if (loading == m_userInfoLoading && failed == m_userInfoFailed && known == m_hasUserInfo)
        return;
    m_userInfoLoading = loading;
    m_userInfoFailed = failed;
    m_hasUserInfo = known;
    emit userInfoStateChanged();
}

// Tries one renewal and then one more request, marked with afterRenewal so that another refusal
// ends the round. The renewal waits in a nested loop, so the session may be a different one when
// it returns.
void AuthHandler::handleAsyncUserInfoAuthFailure(const QString& failedToken, bool afterRenewal) {
    if (!failedToken.isEmpty() && failedToken != m_authToken) {
        qDebug().noquote() << "[AuthHandler] Async user info auth failure was for an older token";
        return;
    }
    // The panel took the password a moment ago and still refuses: signing in again would only repeat
    // the round without end.
    if (afterRenewal) {
        qDebug().noquote() << "[AuthHandler] refreshUserInfoAsync: refused again after a renewal";
        return;
    }
    bool rejected = false;
    if (reauthenticateWithSavedPassword(&rejected)) {
        refreshUserInfoAsync(true);
        return;
    }
    // A connection failure does not end the session; a later refresh can try again. Only a refused
    // password, or none to try, leads to the end of the session.
    if (!rejected && !m_password.isEmpty())
        return;
    endSessionAfterRefusal();
}

// Asks the panel synchronously whether the token still works. `rejected` becomes true only when
// the panel itself refused; a connection problem leaves it false and is reported through
// tokenValidationFailed. A success also updates the balance, the gift amount and the referral
// code.
bool AuthHandler::validateCurrentToken(bool* rejected) {
    if (rejected)
        *rejected = false;
    if (m_authToken.isEmpty()) {
        qDebug().noquote() << "[AuthHandler] validateToken: token is empty";
        return false;
    }
    qDebug().noquote() << "[AuthHandler] validateToken: calling" << ApiEndpoints::User::Info;
    try {
        NetworkRequest request = panelRequest(ApiEndpoints::User::Info);
        request.header(QByteArrayLiteral("Authorization"), m_authToken.toUtf8());
        const UserInfoReply reply = request.get(&readUserInfo);
        if (API::isSuccessMsg(reply.msg)) {
            applyUserInfo(reply.user);
            return true;
        }
        qDebug().noquote() << "[AuthHandler] validateToken: msg is not 'success'";
        if (rejected)
            *rejected = true;
        return false;
    } catch (const NetworkError& error) {
        qDebug().noquote() << "[AuthHandler] validateToken error: code" << int(error.errorCode())
                           << "httpStatus:" << error.httpStatusCode();
        if (error.isAuthError()) {
            if (rejected)
                *rejected = true;
        } else {
            emit tokenValidationFailed(error.message());
        }
        return false;
    }
}

bool AuthHandler::validateToken() {
    // A token past its expiry is not worth a request, so the renewal is tried at once and its
    // result is the answer.
    if (tokenIsExpired()) {
        qDebug().noquote() << "[AuthHandler] validateToken: token expired";
        return reauthenticateWithSavedPassword(nullptr);
    }
    bool rejected = false;
    if (validateCurrentToken(&rejected))
        return true;
    // A renewal follows only a refusal. After a connection failure the result is false without a
    // second request, and the session is left as it was.
    return rejected ? reauthenticateWithSavedPassword(nullptr) : false;
}

// ---- registration methods ---------------------------------------------------------------------------

void AuthHandler::loadRegistrationMethodsCache() {
    const SettingsFile& settings = AppSettings::create();
    const QString key = QStringLiteral("RegistrationMethods/phoneRegistrationEnabled");
    // A value in the file also marks the methods as loaded, so ensureRegistrationMethodsLoaded()
    // makes no request in that run. Without the key the member keeps its default and the panel is
    // asked.
    if (settings.contains(key)) {
        m_phoneRegistrationEnabled = settings.value(key).toBool();
        m_registrationMethodsLoaded = true;
    }
}

void AuthHandler::saveRegistrationMethodsCache() {
    AppSettings::create().setValue(QStringLiteral("RegistrationMethods/phoneRegistrationEnabled"),
                                   m_phoneRegistrationEnabled);
}

void AuthHandler::applyGlobalConfig(const API::GlobalConfigData& data) {
    m_phoneRegistrationEnabled = data.mobile.enable;
}

void AuthHandler::ensureRegistrationMethodsLoaded() {
    if (m_registrationMethodsLoaded || m_registrationMethodsLoading)
        return;
    m_registrationMethodsLoading = true;
    panelRequest(ApiEndpoints::Common::SiteConfig)
        .getAsync(
            this,
            [this](const QJsonDocument& document) {
                m_registrationMethodsLoading = false;
                const auto config = API::fromJson<API::GlobalConfigResponse>(API::replyObject(document));
                // Marked as loaded even when the panel's message is no success, so the question is
                // not repeated in this run. Only a success changes the value and the cached copy.
                m_registrationMethodsLoaded = true;
                if (API::isSuccessMsg(config.msg)) {
                    applyGlobalConfig(config.data);
                    saveRegistrationMethodsCache();
                }
                emit registrationMethodsChanged();
            },
            [this](const NetworkError&) {
                // An error counts as loaded too: the window is told that the waiting is over and
                // goes on with the value it had.
                m_registrationMethodsLoaded = true;
                m_registrationMethodsLoading = false;
                emit registrationMethodsChanged();
            });
}

// ---- verification codes, registration and password reset --------------------------------------------

void AuthHandler::sendCode(CodeFlow flow, const QString& method, const QString& contact) {
    const bool registration = flow == CodeFlow::Registration;
    auto fail = [&](const QString& error) {
        if (registration)
            emit verificationCodeFailed(error);
        else
            emit passwordResetCodeFailed(error);
    };
    if (!beginAccountCall()) {
        fail(kBusyText);
        return;
    }
    const int purpose = registration ? 1 : 2;
    // A reference, so the comparison after the wait reads the counter as it is then; `generation`
    // on the next line is the copy from the start. With a copy in both places a reset during the
    // wait would go unnoticed.
    const int& flowGeneration = registration ? m_registrationGeneration : m_passwordResetGeneration;
    const int generation = flowGeneration;
    setLoading(true);
    registration ? setRegistrationState(RegistrationState::SendingCode)
                 : setPasswordResetState(PasswordResetState::SendingCode);
    // Back to Idle because no code is on its way. Called only after finishAccountCall() has
    // returned true; when the flow was reset meanwhile, the reset has already set the state and
    // this would disturb it.
    auto refused = [&](const QString& error) {
        registration ? setRegistrationState(RegistrationState::Idle)
                     : setPasswordResetState(PasswordResetState::Idle);
        fail(error);
    };
    try {
        QJsonObject body;
        QString url;
        if (method == kEmailType) {
            body = {{QStringLiteral("email"), contact}, {QStringLiteral("type"), purpose}};
            url = ApiEndpoints::Common::SendCode;
        } else {
            body = {{QStringLiteral("telephone"), contact},
                    {QStringLiteral("telephone_area_code"), kAreaCode},
                    {QStringLiteral("type"), purpose}};
            url = ApiEndpoints::Common::SendSmsCode;
        }
        const auto reply = API::fromJson<API::SendCodeResponse>(postPlain(url, body));
        if (!finishAccountCall(flowGeneration, generation))
            return;
        // Both signs are needed: the message must be a success and the status true. With "success"
        // and a false status the user reads "Failed to send code".
        if (!API::isSuccessMsg(reply.msg) || !reply.status) {
            refused(codeFailureText(reply.msg, QStringLiteral("Failed to send code")));
            return;
        }
        if (registration) {
            setRegistrationState(RegistrationState::CodeSent);
            emit verificationCodeSent();
        } else {
            setPasswordResetState(PasswordResetState::CodeSent);
            emit passwordResetCodeSent();
        }
    } catch (const NetworkError& error) {
        if (finishAccountCall(flowGeneration, generation))
            refused(error.message());
    }
}

void AuthHandler::checkCode(CodeFlow flow, const QString& method, const QString& contact,
                            const QString& code) {
    const bool registration = flow == CodeFlow::Registration;
    auto fail = [&](const QString& error) {
        if (registration)
            emit codeVerificationFailed(error);
        else
            emit passwordResetCodeVerificationFailed(error);
    };
    if (!beginAccountCall()) {
        fail(kBusyText);
        return;
    }
    const int& flowGeneration = registration ? m_registrationGeneration : m_passwordResetGeneration;
    const int generation = flowGeneration;
    setLoading(true);
    registration ? setRegistrationState(RegistrationState::VerifyingCode)
                 : setPasswordResetState(PasswordResetState::VerifyingCode);
    // Back to CodeSent and not Idle, since the code that was sent may still be good and the user
    // can type it again.
    auto refused = [&](const QString& error) {
        registration ? setRegistrationState(RegistrationState::CodeSent)
                     : setPasswordResetState(PasswordResetState::CodeSent);
        fail(error);
    };
    // This address takes the account in one field, so the area code is put in front of the number
    // without a plus or a space: 123456 becomes "86123456".
    const QString account = method == kEmailType ? contact : kAreaCode + contact;
    const QJsonObject body{{QStringLiteral("method"), method},
                           {QStringLiteral("account"), account},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("type"), registration ? 1 : 2}};
    try {
        const QJsonObject answer = postPlain(ApiEndpoints::Common::CheckCode, body, true);
        // A success that does not say whether the code holds fails as no answer, never as a refused code.
        const API::CheckCodeResponse reply = [&answer] {
            // The check lives only as long as this lambda, so it covers the conversion of this one
            // reply and nothing after it.
            const API::ShapeCheck check;
            return API::fromJson<API::CheckCodeResponse>(answer);
        }();
        if (!finishAccountCall(flowGeneration, generation))
            return;
        if (!API::isSuccessMsg(reply.msg) || !reply.status) {
            refused(codeFailureText(reply.msg, QStringLiteral("Invalid code")));
            return;
        }
        if (registration) {
            // Kept because registering sends the code once more with the account's data; the reset
            // flow does the same with m_pendingResetCode.
            m_pendingRegistrationCode = code;
            setRegistrationState(RegistrationState::CodeVerified);
            emit codeVerified();
        } else {
            m_pendingResetCode = code;
            setPasswordResetState(PasswordResetState::CodeVerified);
            emit passwordResetCodeVerified();
        }
    } catch (const NetworkError& error) {
        if (finishAccountCall(flowGeneration, generation))
            refused(error.message());
    }
}

// This and the following entry points up to registerWith() only choose the flow and the identity
// kind; the work is in the shared methods, so e-mail and phone behave alike.
void AuthHandler::sendVerificationCode(const QString& email) {
    sendCode(CodeFlow::Registration, kEmailType, email);
}

void AuthHandler::sendPhoneVerificationCode(const QString& telephone) {
    sendCode(CodeFlow::Registration, kMobileType, telephone);
}

void AuthHandler::verifyCode(const QString& email, const QString& code) {
    checkCode(CodeFlow::Registration, kEmailType, email, code);
}

void AuthHandler::verifyPhoneCode(const QString& telephone, const QString& code) {
    checkCode(CodeFlow::Registration, kMobileType, telephone, code);
}

void AuthHandler::sendPasswordResetCode(const QString& email) {
    sendCode(CodeFlow::PasswordReset, kEmailType, email);
}

void AuthHandler::sendPhonePasswordResetCode(const QString& telephone) {
    sendCode(CodeFlow::PasswordReset, kMobileType, telephone);
}

void AuthHandler::verifyPasswordResetCode(const QString& email, const QString& code) {
    checkCode(CodeFlow::PasswordReset, kEmailType, email, code);
}

void AuthHandler::verifyPhonePasswordResetCode(const QString& telephone, const QString& code) {
    checkCode(CodeFlow::PasswordReset, kMobileType, telephone, code);
}

void AuthHandler::registerAccount(const QString& email, const QString& password, const QString& inviteCode) {
    registerWith(kEmailType, email, password, inviteCode);
}

void AuthHandler::registerPhoneAccount(const QString& telephone, const QString& password,
                                       const QString& inviteCode) {
    registerWith(kMobileType, telephone, password, inviteCode);
}

// The last step of the registration flow, and at the same time a sign-in: a success sets the same
// members as signInAccepted() and saves them. It does not check that a code was verified before.
void AuthHandler::registerWith(const QString& method, const QString& contact, const QString& password,
                               const QString& inviteCode) {
    if (!beginAccountCall()) {
        emit registrationFailed(kBusyText);
        return;
    }
    const bool mobile = method == kMobileType;
    const int generation = m_registrationGeneration;
    setLoading(true);
    setRegistrationState(RegistrationState::Registering);
    QJsonObject body;
    if (mobile) {
        body = {{QStringLiteral("telephone"), contact},
                {QStringLiteral("telephone_area_code"), kAreaCode},
                {QStringLiteral("identifier"), contact}};
    } else {
        body = {{QStringLiteral("email"), contact}, {QStringLiteral("identifier"), contact}};
    }
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("domain"), QString::fromUtf8(kAppDisplayName));
    // Set by checkCode() and empty if no code was verified in this flow. A failed attempt does not
    // clear it, so the next try sends it again.
    body.insert(QStringLiteral("code"), m_pendingRegistrationCode);
    if (!inviteCode.isEmpty())
        body.insert(QStringLiteral("invite"), inviteCode);
    try {
        const auto reply = API::fromJson<API::LoginResponse>(postSession(
            mobile ? ApiEndpoints::Auth::RegisterTelephone : ApiEndpoints::Auth::Register, body, method));
        if (!finishAccountCall(m_registrationGeneration, generation))
            return;
        // A "success" without a token created nothing we could sign in with.
        if (!API::isSuccessMsg(reply.msg) || reply.data.token.isEmpty()) {
            // The step before this one is restored, so the user can correct the password or the
            // invitation and try again without a new code.
            setRegistrationState(RegistrationState::CodeVerified);
            const bool useMsg = !reply.msg.isEmpty() && !API::isSuccessMsg(reply.msg);
            emit registrationFailed(useMsg ? reply.msg : QStringLiteral("Registration failed"));
            return;
        }
        setAuthToken(reply.data.token);
        m_userEmail = mobile ? QStringLiteral("+86 ") + contact : contact;
        m_loginType = method;
        m_telephone = mobile ? contact : QString();
        m_password = password;
        // Set directly so that the signal waits until the session is complete and its save has
        // begun; a handler of Completed can then already use the account.
        m_registrationState = RegistrationState::Completed;
        saveCredentials();
        emit registrationStateChanged();
        emit isLoggedInChanged();
        emit userEmailChanged();
        emit registrationSucceeded();
    } catch (const NetworkError& error) {
        if (!finishAccountCall(m_registrationGeneration, generation))
            return;
        setRegistrationState(RegistrationState::CodeVerified);
        emit registrationFailed(error.message());
    }
}

// Moving the generation makes a reply still on its way count as unwanted. The request itself is
// not stopped, and the busy flag stays set until it returns, so a new account call may be refused
// for a moment.
void AuthHandler::resetRegistrationState() {
    ++m_registrationGeneration;
    m_pendingRegistrationCode.clear();
    setRegistrationState(RegistrationState::Idle);
}

void AuthHandler::resetPassword(const QString& email, const QString& password) {
    resetWith(kEmailType, email, password);
}

void AuthHandler::resetPhonePassword(const QString& telephone, const QString& password) {
    resetWith(kMobileType, telephone, password);
}

void AuthHandler::resetWith(const QString& method, const QString& contact, const QString& password) {
    if (!beginAccountCall()) {
        emit passwordResetFailed(kBusyText);
        return;
    }
    const bool mobile = method == kMobileType;
    const int generation = m_passwordResetGeneration;
    setLoading(true);
    setPasswordResetState(PasswordResetState::Resetting);
    try {
        QJsonObject reply;
        if (mobile) {
            const QJsonObject body{{QStringLiteral("telephone"), contact},
                                   {QStringLiteral("telephone_area_code"), kAreaCode},
                                   {QStringLiteral("identifier"), contact},
                                   {QStringLiteral("password"), password},
                                   {QStringLiteral("code"), m_pendingResetCode}};
            reply = postSession(ApiEndpoints::Auth::ResetTelephone, body, kMobileType);
        } else {
            const QJsonObject body{{QStringLiteral("email"), contact},
                                   {QStringLiteral("identifier"), contact},
                                   {QStringLiteral("password"), password},
                                   {QStringLiteral("code"), m_pendingResetCode}};
            reply = postPlain(ApiEndpoints::Auth::ResetPassword, body, true);
        }
        const QString msg = API::readMessage(reply);
        // Kept in a variable instead of returning at once: a reset that the panel has carried out
        // changes the password even if the view was closed meanwhile, and the saved copy must
        // follow.
        const bool awaited = finishAccountCall(m_passwordResetGeneration, generation);
        if (!API::isSuccessMsg(msg)) {
            if (!awaited)
                return;
            setPasswordResetState(PasswordResetState::CodeVerified);
            emit passwordResetFailed(msg.isEmpty() ? QStringLiteral("Failed to reset password") : msg);
            return;
        }
        // A phone account has to match in type and number. An e-mail is compared without regard to
        // letter case; a phone session shows "+86 " and the number there, so it does not match an
        // address.
        const bool signedInAccount =
            !m_authToken.isEmpty() && (mobile ? m_loginType == kMobileType && contact == m_telephone
                                              : contact.compare(m_userEmail, Qt::CaseInsensitive) == 0);
        // Renewals need the new password even when the reset view has moved on.
        if (signedInAccount) {
            m_password = password;
            // Saving also renews the session tag, which is computed from the password too. The
            // token stays the one in use.
            saveCredentials();
        }
        if (!awaited)
            return;
        setPasswordResetState(PasswordResetState::Completed);
        emit passwordResetSucceeded();
    } catch (const NetworkError& error) {
        if (!finishAccountCall(m_passwordResetGeneration, generation))
            return;
        setPasswordResetState(PasswordResetState::CodeVerified);
        emit passwordResetFailed(error.message());
    }
}

// Works like resetRegistrationState() for the reset flow. A reset that the panel still completes
// afterwards updates the saved password of the signed-in account but no longer changes the state
// shown.
void AuthHandler::resetPasswordResetState() {
    ++m_passwordResetGeneration;
    m_pendingResetCode.clear();
    setPasswordResetState(PasswordResetState::Idle);
}

// Abandons a sign-in that is waiting: its reply is dropped by finishAccountCall(), even a
// successful one, and no session is taken from it. With nothing waiting this has no effect, as
// each call reads the counter when it starts.
void AuthHandler::resetLoginState() {
    ++m_signInGeneration;
}
