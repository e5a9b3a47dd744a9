#pragma once

#include "api.h"
#include "credentialStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class QEventLoop;
struct StoredSession;

// The account session: who is signed in to the panel, with which token, and the account flows
// (sign-in, registration, password reset, verification codes, user information).
class AuthHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    // The start's read of the stored session has not been answered by the keychain for a few seconds (a
    // keyring waiting for its password, or stuck): the start stopped holding the window (`isInitializing`
    // went false) and the window is used meanwhile. A sign-in or sign-out by then wins over the late
    // answer; with neither, the answer restores the session.
    Q_PROPERTY(bool keychainWaiting READ keychainWaiting NOTIFY keychainWaitingChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    Q_PROPERTY(double userBalance READ userBalance NOTIFY userBalanceChanged)
    Q_PROPERTY(double userGiftAmount READ userGiftAmount NOTIFY userGiftAmountChanged)
    Q_PROPERTY(QString userReferCode READ userReferCode NOTIFY userReferCodeChanged)
    // The user information of this session: asked for and not yet answered, its last load failed (until
    // the next answer), answered at least once. Until it was, the balance and invite code are not known.
    Q_PROPERTY(bool userInfoLoading READ userInfoLoading NOTIFY userInfoStateChanged)
    Q_PROPERTY(bool userInfoFailed READ userInfoFailed NOTIFY userInfoStateChanged)
    Q_PROPERTY(bool hasUserInfo READ hasUserInfo NOTIFY userInfoStateChanged)
    Q_PROPERTY(bool phoneRegistrationEnabled READ phoneRegistrationEnabled NOTIFY registrationMethodsChanged)
    Q_PROPERTY(
        bool registrationMethodsLoaded READ registrationMethodsLoaded NOTIFY registrationMethodsChanged)
    Q_PROPERTY(AuthHandler::RegistrationState registrationState READ registrationState NOTIFY
                   registrationStateChanged)
    Q_PROPERTY(AuthHandler::PasswordResetState passwordResetState READ passwordResetState NOTIFY
                   passwordResetStateChanged)

public:
    enum class RegistrationState {
        Idle,
        SendingCode,
        CodeSent,
        VerifyingCode,
        CodeVerified,
        Registering,
        Completed
    };
    Q_ENUM(RegistrationState)
    enum class PasswordResetState {
        Idle,
        SendingCode,
        CodeSent,
        VerifyingCode,
        CodeVerified,
        Resetting,
        Completed
    };
    Q_ENUM(PasswordResetState)

    static AuthHandler* getInstance();

    explicit AuthHandler(QObject* parent = nullptr);
    ~AuthHandler() override;

    QString authToken() const { return m_authToken; }
    // Raised on every change of the signed-in state, before anyone hears of it: a reply to a request
    // started under another value belongs to an account that has left.
    quint64 sessionGeneration() const { return m_sessionGeneration; }

    bool isLoggedIn() const { return !m_authToken.isEmpty(); }
    bool isLoading() const { return m_isLoading; }
    bool isInitializing() const { return m_isInitializing; }
    bool keychainWaiting() const { return m_keychainWaiting; }
    QString userEmail() const { return m_userEmail; }
    double userBalance() const { return m_userBalance; }
    double userGiftAmount() const { return m_userGiftAmount; }
    QString userReferCode() const { return m_userReferCode; }
    bool userInfoLoading() const { return m_userInfoLoading; }
    bool userInfoFailed() const { return m_userInfoFailed; }
    bool hasUserInfo() const { return m_hasUserInfo; }
    bool phoneRegistrationEnabled() const { return m_phoneRegistrationEnabled; }
    bool registrationMethodsLoaded() const { return m_registrationMethodsLoaded; }
    RegistrationState registrationState() const { return m_registrationState; }
    PasswordResetState passwordResetState() const { return m_passwordResetState; }

    // How long the start waits for the keychain before it frees the window.
    void setKeychainPatienceForTesting(int ms) { m_keychainPatienceMs = ms; }

public slots:
    bool login(const QString& email, const QString& password);
    bool loginWithPhonePassword(const QString& telephone, const QString& password);
    void requestPhoneLoginCode(const QString& telephone, const QString& password);
    void sendPhoneLoginVerificationCode(const QString& telephone);
    bool loginWithPhoneCode(const QString& telephone, const QString& password, const QString& code);
    void logout();
    void sendVerificationCode(const QString& email);
    void sendPhoneVerificationCode(const QString& telephone);
    void verifyCode(const QString& email, const QString& code);
    void verifyPhoneCode(const QString& telephone, const QString& code);
    void registerAccount(const QString& email, const QString& password,
                         const QString& inviteCode = QString());
    void registerPhoneAccount(const QString& telephone, const QString& password,
                              const QString& inviteCode = QString());
    void resetRegistrationState();
    void sendPasswordResetCode(const QString& email);
    void sendPhonePasswordResetCode(const QString& telephone);
    void verifyPasswordResetCode(const QString& email, const QString& code);
    void verifyPhonePasswordResetCode(const QString& telephone, const QString& code);
    void resetPassword(const QString& email, const QString& password);
    void resetPhonePassword(const QString& telephone, const QString& password);
    void resetPasswordResetState();
    // The sign-in form was emptied or left: a sign-in still waiting for the panel is abandoned.
    void resetLoginState();
    void initializeSession();
    bool validateToken();
    void refreshUserInfo();
    void ensureRegistrationMethodsLoaded();
    bool recoverFromAuthFailure(const QString& failedToken = QString());

signals:
    void isLoggedInChanged();
    void isLoadingChanged();
    void isInitializingChanged();
    void keychainWaitingChanged();
    void userEmailChanged();
    void registrationStateChanged();
    void loginFailed(const QString& error);
    void loginSucceeded();
    void phoneLoginCodeSent();
    void phoneLoginCodeFailed(const QString& error);
    void verificationCodeSent();
    void verificationCodeFailed(const QString& error);
    void codeVerified();
    void codeVerificationFailed(const QString& error);
    void registrationSucceeded();
    void registrationFailed(const QString& error);
    void sessionRestored();
    void sessionExpired();
    void tokenValidationFailed(const QString& error);
    void userBalanceChanged();
    void userGiftAmountChanged();
    void userReferCodeChanged();
    void userInfoStateChanged();
    void passwordResetStateChanged();
    void passwordResetCodeSent();
    void passwordResetCodeFailed(const QString& error);
    void passwordResetCodeVerified();
    void passwordResetCodeVerificationFailed(const QString& error);
    void passwordResetSucceeded();
    void passwordResetFailed(const QString& error);
    void registrationMethodsChanged();

private:
    // Session storage and state (the INI group Auth plus the credential store).
    void setAuthToken(const QString& token);
    // The keychain's calls run behind: a save or a removal is posted and goes on after the call returns;
    // the stored session is read by loadCredentials(), which goes on with keychainAnswered().
    void saveCredentials();
    void loadCredentials();
    // The keychain answered the start's read begun under `generation` of the session.
    void keychainAnswered(const std::shared_ptr<StoredSession>& session, quint64 generation);
    void takeStoredSession(const StoredSession& session);
    // `reading`: the failure was the start's read of the stored session, which leaves it in the keychain.
    void noteStoreUnavailable(CredentialStore::Status failure, const QString& reason,
                              const QString& settingsFile, bool reading = false);
    void clearCredentials();
    void resetSessionState();
    bool tokenIsExpired() const;
    // The session's end, by the user or by the panel's refusal; both wait for open synchronous calls.
    void endSession();
    void endSessionAfterRefusal();
    void endSessionAsRefused();

    bool validateCurrentToken(bool* rejected);
    bool reauthenticateWithSavedPassword(bool* rejected);
    void startRenewedSignIn(bool mobile, const QString& identity);
    // The session start once the stored session has been read.
    void continueSessionStart();
    void endInitializing();
    void setKeychainWaiting(bool waiting);

    // `afterRenewal`: this request repeats a refused one with a just-renewed token; a second refusal
    // renews no more.
    void refreshUserInfoAsync(bool afterRenewal = false);
    void applyUserInfo(const API::User& user);
    void setUserInfoState(bool loading, bool failed, bool known);
    void handleAsyncUserInfoAuthFailure(const QString& failedToken, bool afterRenewal);

    void loadRegistrationMethodsCache();
    void saveRegistrationMethodsCache();
    void applyGlobalConfig(const API::GlobalConfigData& data);

    // Account calls that wait in a nested loop take turns; a call that finds one running is refused.
    bool beginAccountCall();
    void endAccountCall();
    // Ends the account call whose reply is in. False when the call's flow was reset while it waited
    // (`flowGeneration`, its count now, moved on from `startedUnder`): nobody waits for the reply.
    bool finishAccountCall(int flowGeneration, int startedUnder);

    void setLoading(bool loading);
    void setRegistrationState(RegistrationState state);
    void setPasswordResetState(PasswordResetState state);
    void signInAccepted(const QString& token, const QString& identity, const QString& loginType,
                        const QString& telephone, const QString& password);

    enum class CodeFlow { Registration, PasswordReset };
    void sendCode(CodeFlow flow, const QString& method, const QString& contact);
    void checkCode(CodeFlow flow, const QString& method, const QString& contact, const QString& code);
    void registerWith(const QString& method, const QString& contact, const QString& password,
                      const QString& inviteCode);
    void resetWith(const QString& method, const QString& contact, const QString& password);

    QString m_authToken;
    QString m_userEmail;
    QString m_loginType = QStringLiteral("email");
    QString m_telephone;
    QString m_password;
    qint64 m_tokenExpiresAt = 0;
    bool m_isLoading = false;
    bool m_isInitializing = false;
    bool m_userInfoRefreshInFlight = false;
    bool m_registrationMethodsLoaded = false;
    bool m_registrationMethodsLoading = false;
    bool m_phoneRegistrationEnabled = false;
    QString m_userInfoRefreshToken;
    RegistrationState m_registrationState = RegistrationState::Idle;
    double m_userBalance = 0;
    double m_userGiftAmount = 0;
    QString m_userReferCode;
    bool m_userInfoLoading = false;
    bool m_userInfoFailed = false;
    bool m_hasUserInfo = false;
    QString m_pendingRegistrationCode;
    PasswordResetState m_passwordResetState = PasswordResetState::Idle;
    QString m_pendingResetCode;

    bool m_accountCallBusy = false;
    quint64 m_sessionGeneration = 0;
    // Each flow counts its resets; a request remembers the count it started under.
    int m_signInGeneration = 0;
    int m_registrationGeneration = 0;
    int m_passwordResetGeneration = 0;
    // A renewal in progress is shared by every caller that needs one meanwhile.
    bool m_renewalInFlight = false;
    bool m_renewalResult = false;
    bool m_renewalRejected = false;
    QList<QEventLoop*> m_renewalWaiters;
    bool m_storeUnavailableLogged = false;
    // The start's reads of the stored session from the keychain: how many began, the number of the one it
    // has not answered yet (0: none), and an answer that came while an account call waited for the panel,
    // taken once that call has ended.
    quint64 m_keychainReadsBegun = 0;
    quint64 m_unansweredKeychainRead = 0;
    std::shared_ptr<StoredSession> m_heldSession;
    quint64 m_heldSessionGeneration = 0;
    bool m_keychainWaiting = false;
    int m_keychainPatienceMs = 3000;
};
