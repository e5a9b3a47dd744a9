// The account session against the fake panel: sign-in, stored session, session start, renewal and
// recovery, with the exact signal orders.
#include "authHandler.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "logcapture.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "tempenvironment.h"
#include "utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

// The data tables carry whole panel replies as a column. QTest keeps each cell by its meta type,
// so the type is declared to Qt before the first addColumn<FakePanelReply>().
Q_DECLARE_METATYPE(FakePanelReply)

namespace {

// Both paths are relative: the fake panel matches replies by them, and signInRequest puts
// ApiEndpoints::BaseURL in front to check the full address.
const QString kLogin = QStringLiteral("/v1/auth/login");
const QString kLoginTelephone = QStringLiteral("/v1/auth/login/telephone");

QString jwtWithPayload(const QByteArray& payload) {
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

// The expiry is the one thing that varies here, so two calls with the same second give the same
// string. Tests that must tell two tokens apart use different lifetimes, such as now() + 3600 and
// now() + 7200.
QString jwt(qint64 exp) {
    return jwtWithPayload(QByteArray(R"({"sub":"u1","exp":)") + QByteArray::number(exp) + '}');
}

// Whole seconds, the unit of both the token's exp and the stored Auth/tokenExpiresAt, so the two
// can be compared without conversion.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// A success answer whose data is an object with the token directly inside it. The sign-in rows
// with an array or an empty object as data show that other shapes are not accepted.
FakePanelReply tokenReply(const QString& token) {
    return FakePanelReply::success(QJsonObject{{"token", token}});
}

// Makes a list that QCOMPARE can hold against SignalRecorder::names(). The comparison covers the
// order and the repeats, so a signal emitted once too often fails a test as surely as a missing
// one.
QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* name : list)
        out.append(QString::fromLatin1(name));
    return out;
}

} // namespace

// Drives a real AuthHandler through sign-in, start, renewal and sign-out, and checks what it
// sends, stores, logs and signals. Requests reach a FakePanel through the PanelSeam, secrets go to
// a MemoryCredentialStore, and account details go to the settings file in a temporary environment.
// Each test gets new fixtures from init(). Saves finish after the call that caused them, so tests
// call settleKeychain() before reading the store and settleDisk() before reading a file. A second
// AuthHandler in the same process plays the next run of the program.
class AuthSessionTest : public QObject {
    Q_OBJECT

private:
    // Lives from initTestCase() to cleanupTestCase(), unlike the other fixtures, which are made
    // anew for each test. init() therefore has to clear the settings that the previous test left
    // in it.
    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    // Not owned here: init() takes a new pointer from installFresh() before each test, and
    // cleanup() does not delete it. Tests read its entries and counters, and set held, failing or
    // available to make the keychain misbehave.
    MemoryCredentialStore* store = nullptr;
    std::unique_ptr<AuthHandler> auth;
    std::unique_ptr<SignalRecorder> recorder;

    // A session as an earlier run left it.
    void storeSession(const QString& token, const QString& email, const QString& loginType,
                      const QString& telephone, const QString& password, qint64 expiresAt) {
        // Writes past AuthHandler on purpose, so the start under test meets the data without a
        // sign-in before it. Account details go to the Auth group of the settings, and the two
        // secrets go to the credential store.
        SettingsFile& settings = AppSettings::create();
        settings.setValue(QStringLiteral("Auth/email"), email);
        settings.setValue(QStringLiteral("Auth/loginType"), loginType);
        // An empty telephone, token or password is left out rather than stored as an empty value,
        // so the start sees a missing key. Entries already in the store stay there.
        if (!telephone.isEmpty())
            settings.setValue(QStringLiteral("Auth/telephone"), telephone);
        // Zero means that the expiry is unknown, the same value a sign-in records for a token
        // whose exp can't be read.
        settings.setValue(QStringLiteral("Auth/tokenExpiresAt"), expiresAt);
        if (!token.isEmpty())
            store->entries.insert(QStringLiteral("sessionToken"), token);
        if (!password.isEmpty())
            store->entries.insert(QStringLiteral("password"), password);
    }

    // Looks for the key prefix rather than for known names, so a leftover under the group is
    // noticed even if no test names its key.
    bool authGroupExists() {
        const QStringList keys = AppSettings::create().allKeys();
        return std::any_of(keys.cbegin(), keys.cend(),
                           [](const QString& key) { return key.startsWith(QLatin1String("Auth/")); });
    }

    // A missing key gives an invalid QVariant. Tests use isValid() for that, because toString()
    // would give an empty text for a missing key and for an empty value alike.
    QVariant authValue(const char* key) {
        SettingsFile& settings = AppSettings::create();
        return settings.value(QStringLiteral("Auth/") + QLatin1String(key));
    }

    // Brings the handler to a signed-in state with its save finished. The requests and signals of
    // this sign-in are then dropped, so the calling test counts from zero and compares just what
    // its own steps cause.
    void signIn(const QString& token = jwt(now() + 3600)) {
        panel->enqueueReply("POST", kLogin, tokenReply(token));
        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        settleKeychain();
        panel->clearRequests();
        recorder->clear();
    }

private slots:
    void initTestCase() {
        // The names are set before the environment and the first AppSettings::create(), because Qt
        // derives settings paths from them.
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        env = std::make_unique<TempEnvironment>();
    }

    void cleanupTestCase() { env.reset(); }

    void init() {
        // The order matters: settings are emptied before a handler can read them, the panel
        // listens before the seam refers to it, and the store is installed before the handler
        // exists.
        env->clearSettings();
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        store = MemoryCredentialStore::installFresh();
        auth = std::make_unique<AuthHandler>();
        // The keychain stand-in answers at once: the start never frees the window before it has.
        auth->setKeychainPatienceForTesting(600000);
        // Attached last, so that signals from building or setting up the handler do not appear in
        // the lists the tests compare.
        recorder = std::make_unique<SignalRecorder>(auth.get());
    }

    void cleanup() {
        // Taken down in reverse order of use: the recorder watches the handler, and the seam holds
        // a reference to the panel, so each goes before the object it depends on.
        recorder.reset();
        auth.reset();
        seam.reset();
        panel.reset();
    }

    // An empty telephone selects the email sign-in, and an empty error means that the sign-in must
    // succeed. The error texts are compared in full, so a change of wording in the handler has to
    // be made here too.
    void signInOutcome_data() {
        QTest::addColumn<QString>("telephone");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("error");

        const QString token = jwt(now() + 3600);
        QTest::newRow("email accepted") << "" << tokenReply(token) << "";
        // For a 401 the panel's own text is replaced by a fixed message. In the next row the
        // refusal arrives in the answer's envelope, and there the panel's text reaches the user
        // unchanged.
        QTest::newRow("email 401") << "" << FakePanelReply::error(401, "invalid access")
                                   << "Invalid email or password";
        QTest::newRow("email refused")
            << "" << FakePanelReply::envelope("User does not exist") << "User does not exist";
        QTest::newRow("email empty msg") << "" << FakePanelReply::envelope("") << "Login failed.";
        QTest::newRow("email success without token")
            << "" << FakePanelReply::success(QJsonObject()) << "Login failed.";
        // The token is present but one level too deep, inside an array. The handler must not dig
        // for it, and the sign-in fails just as it does without a token.
        QTest::newRow("email data is an array")
            << "" << FakePanelReply::success(QJsonArray{QJsonObject{{"token", token}}}) << "Login failed.";
        QTest::newRow("email not json") << "" << FakePanelReply::raw("<html>ok</html>")
                                        << "Server error, please try again later";
        QTest::newRow("email server error") << "" << FakePanelReply::raw("<html>bad gateway</html>", 502)
                                            << "Server error, please try again later";
        QTest::newRow("email connection dropped")
            << "" << FakePanelReply::drop() << "Unable to connect to server";
        QTest::newRow("phone accepted") << "13800138000" << tokenReply(token) << "";
        QTest::newRow("phone 403") << "13800138000" << FakePanelReply::error(403, "forbidden")
                                   << "Invalid phone number or password";
        QTest::newRow("phone success without token")
            << "13800138000" << FakePanelReply::success() << "Login failed.";
        QTest::newRow("phone refused")
            << "13800138000" << FakePanelReply::envelope("Password error") << "Password error";
    }
    // The sign-in call returns after the panel has answered, so its result and the handler's state
    // can be checked at once. The store can't: its save is queued, which is why settleKeychain()
    // stands before those checks.
    void signInOutcome() {
        QFETCH(QString, telephone);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, error);
        const bool phone = !telephone.isEmpty();
        panel->setReply("POST", phone ? kLoginTelephone : kLogin, reply);

        const bool ok = phone ? auth->loginWithPhonePassword(telephone, QStringLiteral("pw"))
                              : auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw"));

        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(auth->isLoggedIn(), ok);
        QVERIFY(!auth->isLoading());
        settleKeychain();
        if (ok) {
            // The pair of isLoadingChanged is the loading state going on and off again. It has
            // ended before the sign-in state changes, so a listener to loginSucceeded finds the
            // handler idle and the email already set.
            QCOMPARE(recorder->names(), names({"isLoadingChanged", "isLoadingChanged", "isLoggedInChanged",
                                               "userEmailChanged", "loginSucceeded"}));
            // A phone account shows its number with the area code, so 13800138000 becomes "+86
            // 13800138000". That text is also what Auth/email holds, while Auth/telephone keeps
            // the bare number.
            QCOMPARE(auth->userEmail(),
                     phone ? QStringLiteral("+86 ") + telephone : QStringLiteral("user@example.com"));
            QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), auth->authToken());
            QCOMPARE(store->entries.value(QStringLiteral("password")), QStringLiteral("pw"));
            QCOMPARE(authValue("email").toString(), auth->userEmail());
            QCOMPARE(authValue("loginType").toString(),
                     phone ? QStringLiteral("mobile") : QStringLiteral("email"));
            QCOMPARE(authValue("telephone").toString(), telephone);
            // The secrets belong in the credential store, so neither may appear in the settings
            // file, even after a successful sign-in.
            QVERIFY(!authValue("token").isValid() && !authValue("password").isValid());
        } else {
            // A failed sign-in leaves no trace: no account details, no secrets and no email on
            // display. Without this, a later start could try to restore an account that was not
            // accepted.
            QCOMPARE(recorder->names(), names({"isLoadingChanged", "isLoadingChanged", "loginFailed"}));
            QCOMPARE(recorder->arguments("loginFailed").value(0).toString(), error);
            QVERIFY(store->entries.isEmpty());
            QVERIFY(!authGroupExists());
            QVERIFY(auth->userEmail().isEmpty());
        }
    }

    void signInRequest_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("loginType");
        QTest::newRow("email") << "email" << kLogin
                               << QJsonObject{{"email", "a@b.cn"},
                                              {"identifier", "a@b.cn"},
                                              {"password", "p w"}}
                               << QByteArray("email");
        // The phone form sends the number twice, as telephone and as identifier, and an empty
        // telephone_code beside the password. The row after this one expects the password key to
        // be absent, not empty, when there is no password.
        QTest::newRow("phone") << "phone" << kLoginTelephone
                               << QJsonObject{{"telephone", "13800138000"},
                                              {"telephone_area_code", "86"},
                                              {"identifier", "13800138000"},
                                              {"telephone_code", ""},
                                              {"password", "p w"}}
                               << QByteArray("mobile");
        QTest::newRow("phone without password") << "phone-nopass" << kLoginTelephone
                                                << QJsonObject{{"telephone", "13800138000"},
                                                               {"telephone_area_code", "86"},
                                                               {"identifier", "13800138000"},
                                                               {"telephone_code", ""}}
                                                << QByteArray("mobile");
    }
    void signInRequest() {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, loginType);
        // The refusal is deliberate: this test looks at the request alone, so the answer needs to
        // do no more than end the sign-in without a stored session.
        panel->setReply("POST", path, FakePanelReply::envelope("no"));
        if (kind == QLatin1String("email"))
            auth->login(QStringLiteral("a@b.cn"), QStringLiteral("p w"));
        else
            auth->loginWithPhonePassword(QStringLiteral("13800138000"),
                                         kind == QLatin1String("phone") ? QStringLiteral("p w") : QString());

        QCOMPARE(panel->requestCount(), 1);
        const FakePanelRequest request = panel->lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        // Compares with the public base address although the request arrived at the local panel,
        // so this checks where the client meant to send it.
        QCOMPARE(request.originalUrl.toString(), ApiEndpoints::BaseURL + path);
        // QJsonObject comparison ignores the order of keys but not an additional one, so a new
        // field in the sign-in body fails here until the table lists it.
        QCOMPARE(request.json(), body);
        QCOMPARE(request.header("Login-Type"), loginType);
        QCOMPARE(request.header("User-Agent"), QByteArray("Tervo VPN/1.1.0 (windows)"));
        QCOMPARE(request.header("X-Original-Forwarded-For"), Platform::publicIpAddress().toUtf8());
        // A sign-in is what obtains the token, so it must go out without an authorization header.
        QVERIFY(!request.hasHeader("Authorization"));
    }

    // Expected value 0 stands for an expiry that can't be read. The rows cover a missing or
    // unusable exp, a payload of the wrong kind and a token that has no JWT parts.
    void tokenExpiry_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("expiresAt");
        // 4102444800 is above 2147483647, the largest signed 32-bit number, so this row also fails
        // if the expiry passes through a 32-bit int.
        QTest::newRow("number") << jwt(4102444800) << qint64(4102444800);
        // The fraction is cut off, not rounded: rounding 4102444800.9 would give 4102444801.
        QTest::newRow("fraction truncated")
            << jwtWithPayload(R"({"exp":4102444800.9})") << qint64(4102444800);
        QTest::newRow("text") << jwtWithPayload(R"({"exp":"5"})") << qint64(5);
        // The text has to be a number as a whole. Reading as far as the digits go would give 12
        // instead of 0.
        QTest::newRow("text not a number") << jwtWithPayload(R"({"exp":"12a"})") << qint64(0);
        QTest::newRow("padding needed") << jwtWithPayload(R"({"exp":7})") << qint64(7);
        QTest::newRow("missing exp") << jwtWithPayload(R"({"sub":"x"})") << qint64(0);
        // 1e300 is far beyond the roughly 9.2e18 that a qint64 can hold. Converting such a double
        // is undefined in C++, so the range has to be checked before the conversion.
        QTest::newRow("exp out of range") << jwtWithPayload(R"({"exp":1e300})") << qint64(0);
        QTest::newRow("payload is an array") << jwtWithPayload(R"([1,2])") << qint64(0);
        QTest::newRow("payload not json") << QStringLiteral("aGVhZA.bm90IGpzb24.c2ln") << qint64(0);
        QTest::newRow("payload not base64") << QStringLiteral("x.%%%%.y") << qint64(0);
        QTest::newRow("not a jwt") << QStringLiteral("opaque-session-token") << qint64(0);
    }
    // The expiry is observed through a real sign-in and the value it stores. The sign-in succeeds
    // in each row, also for 5 and 7, which are long past, and for 0: the expiry of a new token
    // does not decide whether it is accepted.
    void tokenExpiry() {
        QFETCH(QString, token);
        QFETCH(qint64, expiresAt);
        panel->setReply("POST", kLogin, tokenReply(token));
        QVERIFY(auth->login(QStringLiteral("a@b.cn"), QStringLiteral("pw")));
        QCOMPARE(authValue("tokenExpiresAt").toLongLong(), expiresAt);
        QCOMPARE(auth->authToken(), token);
    }

    void logoutClearsEverything() {
        // An earlier build's settings under another organisation name lose their Auth group too.
        QSettings legacy(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("com.tervo.app"),
                         QStringLiteral("tervo"));
        legacy.setValue(QStringLiteral("Auth/token"), QStringLiteral("old"));
        legacy.setValue(QStringLiteral("Window/width"), 800);
        // Puts the older file on disk before the sign-out, which opens it through its own settings
        // object and could not see values held in this one.
        legacy.sync();
        signIn();

        auth->logout();

        QCOMPARE(recorder->names(),
                 names({"isLoggedInChanged", "userEmailChanged", "userBalanceChanged",
                        "userGiftAmountChanged", "userReferCodeChanged", "registrationStateChanged"}));
        QVERIFY(!auth->isLoggedIn());
        QVERIFY(auth->userEmail().isEmpty());
        QCOMPARE(auth->registrationState(), AuthHandler::RegistrationState::Idle);
        // The Auth group is gone as soon as logout() returns. The keychain and the older file are
        // cleaned up later, hence the settle calls before their checks.
        QVERIFY(!authGroupExists());
        settleKeychain();
        QVERIFY(store->entries.isEmpty());
        settleDisk();
        // Another object changed the file, so sync() is needed to load its present content. The
        // window width must survive: the clean-up removes the Auth group, not the whole file.
        legacy.sync();
        QVERIFY(!legacy.contains(QStringLiteral("Auth/token")));
        QCOMPARE(legacy.value(QStringLiteral("Window/width")).toInt(), 800);
        QCOMPARE(panel->requestCount(), 0);
    }

    // Cleaning an older file that is not there must not leave an empty one. Asking a QSettings for
    // its fileName() writes nothing. logoutClearsEverything leaves such a file behind, so this
    // test depends on the clearing in init().
    void legacyFileIsNeverCreated() {
        const QString legacyPath = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("com.tervo.app"), QStringLiteral("tervo"))
                                       .fileName();
        signIn();
        auth->logout();
        settleDisk();
        QVERIFY(!QFile::exists(legacyPath));
    }

    // An empty requestPath means that the start must not contact the panel. storedKept tells
    // whether the stored session survives, which is separate from signedIn: an unreachable panel
    // gives signed out but kept.
    void initializeSession_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("loginType");
        QTest::addColumn<QString>("password");
        QTest::addColumn<qint64>("expiresAt");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("requestPath");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("storedKept");

        // The first two signals are the initializing state going on and off. It ends before the
        // session is announced, so a listener to sessionRestored finds the start already finished.
        const QStringList restored = names({"isInitializingChanged", "isInitializingChanged",
                                            "isLoggedInChanged", "userEmailChanged", "sessionRestored"});
        const QStringList expired =
            names({"isInitializingChanged", "isInitializingChanged", "isLoggedInChanged", "userEmailChanged",
                   "userBalanceChanged", "userGiftAmountChanged", "userReferCodeChanged", "sessionExpired"});
        const QString fresh = jwt(now() + 3600);
        const QString old = jwt(now() - 60);
        // Given to rows that expect no request. If one is sent all the same, it gets a plain
        // failure and the request count reports it.
        const FakePanelReply none = FakePanelReply::error(500, "unexpected request");
        const FakePanelReply renewed = tokenReply(jwt(now() + 7200));

        // With nothing stored there is no account to take back, so the account signals of the
        // expired list are missing and sessionExpired alone follows the start.
        QTest::newRow("nothing stored")
            << ""
            << "email"
            << "" << qint64(0) << none << ""
            << names({"isInitializingChanged", "isInitializingChanged", "sessionExpired"}) << false << false;
        QTest::newRow("valid token") << fresh << "email"
                                     << "pw" << qint64(0) << none << "" << restored << true << true;
        // A token without a readable expiry counts as usable and is restored without a request.
        // Treating 0 as long past would force a renewal at each start.
        QTest::newRow("opaque token, unknown expiry")
            << "opaque"
            << "email"
            << "pw" << qint64(0) << none << "" << restored << true << true;
        QTest::newRow("expired, renewed")
            << old << "email"
            << "pw" << now() - 60 << renewed << kLogin << restored << true << true;
        QTest::newRow("expired phone session, renewed")
            << old << "mobile"
            << "pw" << now() - 60 << renewed << kLoginTelephone << restored << true << true;
        QTest::newRow("expired, renewal refused")
            << old << "email"
            << "pw" << now() - 60 << FakePanelReply::envelope("wrong password") << kLogin << expired << false
            << false;
        QTest::newRow("expired, renewal 401")
            << old << "email"
            << "pw" << now() - 60 << FakePanelReply::error(401, "no") << kLogin << expired << false << false;
        // No answer the panel could give: the stored session stays for a later start.
        QTest::newRow("expired, renewal says success without token")
            << old << "email"
            << "pw" << now() - 60 << FakePanelReply::success() << kLogin
            << (QStringList{"isInitializingChanged", "tokenValidationFailed"} + expired.mid(1)) << false << true;
        // mid(1) drops the first isInitializingChanged so that tokenValidationFailed can be put
        // behind it. The failure is thus announced while the start still runs, and the second
        // isInitializingChanged follows it.
        QTest::newRow("expired, panel unreachable")
            << old << "email"
            << "pw" << now() - 60 << FakePanelReply::drop() << kLogin
            << (QStringList{"isInitializingChanged", "tokenValidationFailed"} + expired.mid(1)) << false
            << true;
        // Without a password there is nothing to renew with, so the expired session is removed and
        // the panel is not asked.
        QTest::newRow("expired, no password") << old << "email"
                                              << "" << now() - 60 << none << "" << expired << false << false;
        // The password alone is enough: the start signs in with it and ends as a restored session.
        QTest::newRow("no token, password kept")
            << ""
            << "email"
            << "pw" << qint64(0) << renewed << kLogin << restored << true << true;
    }
    void initializeSession() {
        QFETCH(QString, token);
        QFETCH(QString, loginType);
        QFETCH(QString, password);
        QFETCH(qint64, expiresAt);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, requestPath);
        QFETCH(QStringList, signalNames);
        QFETCH(bool, signedIn);
        QFETCH(bool, storedKept);
        const bool anything = !token.isEmpty() || !password.isEmpty();
        if (anything)
            storeSession(token, QStringLiteral("user@example.com"), loginType,
                         loginType == QLatin1String("mobile") ? QStringLiteral("13800138000") : QString(),
                         password, expiresAt);
        // Answers whatever path is asked for, so a request to the wrong endpoint still completes
        // and is caught below by the comparison with requestPath.
        panel->setFallbackHandler([reply](const FakePanelRequest&) { return reply; });

        auth->initializeSession();
        // The start goes on after the call returns, and this wait runs the event loop it needs for
        // the store's answer and the panel's reply.
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isInitializing(), waitMs(10000));
        settleKeychain();

        QCOMPARE(recorder->names(), signalNames);
        QCOMPARE(auth->isLoggedIn(), signedIn);
        QVERIFY(!auth->isInitializing());
        // One request is expected, with one allowance: for a dropped connection a count of 2 is
        // taken as 2 - 1 = 1. Two requests with a normal reply, or three with a dropped one, still
        // fail.
        if (requestPath.isEmpty()) {
            QCOMPARE(panel->requestCount(), 0);
        } else {
            // Qt may send a request once more when the connection closes without a reply.
            QCOMPARE(panel->requestCount() - (reply.dropConnection && panel->requestCount() == 2 ? 1 : 0), 1);
            const FakePanelRequest request = panel->lastRequest();
            QCOMPARE(request.path, requestPath);
            const bool mobile = loginType == QLatin1String("mobile");
            QCOMPARE(request.header("Login-Type"), mobile ? QByteArray("mobile") : QByteArray("email"));
            QCOMPARE(request.json().value(QStringLiteral("identifier")).toString(),
                     mobile ? QStringLiteral("13800138000") : QStringLiteral("user@example.com"));
            // A renewal leaves telephone_code out altogether, unlike the phone sign-in by hand,
            // which sends it empty.
            QVERIFY(!request.json().contains(QStringLiteral("telephone_code")));
        }
        // After a renewal the new token must have replaced the old one in the store, with an
        // expiry in the future. Otherwise the next start would find the expired token and renew
        // again.
        if (signedIn && !requestPath.isEmpty()) {
            QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), auth->authToken());
            QVERIFY(authValue("tokenExpiresAt").toLongLong() > now());
        }
        // Skipped when nothing was stored, since there is then no group that could be kept or
        // removed.
        if (anything)
            QCOMPARE(authGroupExists(), storedKept);
        if (!signedIn)
            QCOMPARE(store->entries.isEmpty(), !storedKept);
    }

    void legacyCopiesMoveIntoTheStore_data() {
        QTest::addColumn<bool>("storeAvailable");
        QTest::newRow("store") << true;
        QTest::newRow("no store") << false;
    }
    // Older settings held the token and the password in the file itself. Both must leave the file
    // even when no store can take them; the session then lives in the handler's memory, and the
    // account details stay in the file.
    void legacyCopiesMoveIntoTheStore() {
        QFETCH(bool, storeAvailable);
        {
            SettingsFile& settings = AppSettings::create();
            settings.setValue(QStringLiteral("Auth/email"), QStringLiteral("old@example.com"));
            settings.setValue(QStringLiteral("Auth/token"), QStringLiteral("legacy-token"));
            settings.setValue(QStringLiteral("Auth/password"), QStringLiteral("legacy-pass"));
        }
        store->available = storeAvailable;
        LogCapture log;
        auth->initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isInitializing(), waitMs(10000));
        settleKeychain();

        QVERIFY(auth->isLoggedIn());
        QCOMPARE(auth->authToken(), QStringLiteral("legacy-token"));
        QVERIFY(!authValue("token").isValid());
        QVERIFY(!authValue("password").isValid());
        QCOMPARE(authValue("email").toString(), QStringLiteral("old@example.com"));
        QCOMPARE(log.text().contains(QStringLiteral("keychain service is not running")), !storeAvailable);
        // Both secrets begin with this prefix, so one search covers the token and the password.
        QVERIFY(!log.text().contains(QStringLiteral("legacy-")));
        if (storeAvailable) {
            QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), QStringLiteral("legacy-token"));
            QCOMPARE(store->entries.value(QStringLiteral("password")), QStringLiteral("legacy-pass"));
        }
        // The old token is opaque and has no stored expiry, so it is restored as it is, without
        // asking the panel.
        QCOMPARE(panel->requestCount(), 0);
    }

    // Without a session bus the platform store is absent: the session lives for this run only, and
    // neither the file nor the log gets the secrets. The log says so once, in words, with what follows,
    // however many store calls failed, and claims no saved session.
    void withoutAPlatformStoreSecretsStayInMemory() {
        // The check needs the platform store to be absent. With a session bus a real keyring could
        // answer, so the test is skipped there.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a process without a session bus");
        // A store call that waited out its time-out would take a minute: far above any loaded machine's
        // time for the sign-in.
        CredentialStore::install(
            std::make_unique<KeychainCredentialStore>(QStringLiteral("com.tervo.app.test"), 60000));
        const QString token = jwt(now() + 3600);
        panel->setReply("POST", kLogin, tokenReply(token));
        LogCapture log;
        QElapsedTimer timer;
        timer.start();

        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("Pa55-secret")));

        // The bound lies between the two cases: one store call waiting out its 60000 ms would
        // exceed 20000 ms, while a call that fails at once leaves room for a slow machine.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(auth->authToken(), token);
        settleKeychain();
        QCOMPARE(log.text().count(QStringLiteral("The desktop's keychain service is not running")), 1);
        const QString settingsFile = AppSettings::create().fileName();
        for (const QString& part : {QStringLiteral("session is kept for this run only"), settingsFile,
                                    QStringLiteral("never the session token or the password")})
            QVERIFY2(log.text().contains(part), qPrintable(log.text()));
        for (const QString& claim : {QStringLiteral("Store error"), QStringLiteral("Session saved"),
                                     QStringLiteral("Credentials saved")})
            QVERIFY2(!log.text().contains(claim), qPrintable(log.text()));
        QVERIFY(!log.text().contains(token) && !log.text().contains(QStringLiteral("Pa55-secret")));
        // The file itself is read next, not the settings object, so pending writes have to be on
        // disk first.
        settleDisk();
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray ini = file.readAll();
        // Finding the email proves that the account details were really written. Without it, an
        // empty file would pass the search for secrets below.
        QVERIFY(ini.contains("user@example.com"));
        QVERIFY(!ini.contains(token.toUtf8()) && !ini.contains("Pa55-secret"));

        // Plays the next run: it finds an account in the settings but no secret for it, so it must
        // end signed out.
        AuthHandler next;
        next.initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!next.isInitializing(), waitMs(10000));
        QVERIFY(!next.isLoggedIn());
    }

    // A keyring waiting for the user holds no sign-in: the sign-in goes on at once, and its save waits
    // behind it, in order with what comes after (a sign-out given meanwhile wins), until the keyring answers.
    void aSaveHeldByTheKeychainDoesNotHoldTheSignIn_data() {
        QTest::addColumn<bool>("signOutMeanwhile");
        QTest::newRow("saved once answered") << false;
        QTest::newRow("a sign-out given meanwhile wins") << true;
    }
    void aSaveHeldByTheKeychainDoesNotHoldTheSignIn() {
        QFETCH(bool, signOutMeanwhile);
        const QString token = jwt(now() + 3600);
        panel->setReply("POST", kLogin, tokenReply(token));
        store->held = true;
        LogCapture log;

        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        QCOMPARE(recorder->count("loginSucceeded"), 1);
        // Exactly one call waits although the save consists of two: store calls run one after the
        // other, and the second is queued behind the held one. Waiting for this also ensures that
        // the sign-out below comes while the save is under way.
        QTRY_COMPARE_WITH_TIMEOUT(store->waiting.load(), 1, waitMs(10000));
        if (signOutMeanwhile)
            auth->logout();
        store->held = false;
        // The save's two calls have ended, and the sign-out's two.
        QTRY_COMPARE_WITH_TIMEOUT(store->calls.load(), signOutMeanwhile ? 4 : 2, waitMs(10000));
        settleKeychain();

        // An empty store shows that the removal ran after the save. Had it overtaken the save, the
        // token and password of a signed-out account would have been written back.
        if (signOutMeanwhile) {
            QVERIFY(store->entries.isEmpty());
        } else {
            QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), token);
            QCOMPARE(store->entries.value(QStringLiteral("password")), QStringLiteral("pw"));
            QVERIFY(log.text().contains(QStringLiteral("Session saved in the desktop's keychain")));
        }
    }

    // While the keyring waits for the user, the stored session is being restored, and the session start
    // says so; it restores the session once the keyring answers.
    void restoringWaitsForTheKeychain() {
        storeSession(jwt(now() + 3600), QStringLiteral("user@example.com"), QStringLiteral("email"), QString(),
                     QStringLiteral("pw"), 0);
        store->held = true;

        auth->initializeSession();
        // Once the read is inside the store, the checks that follow really look at the middle of
        // the start and not at the moment before it.
        QTRY_COMPARE_WITH_TIMEOUT(store->waiting.load(), 1, waitMs(10000));
        QVERIFY(auth->isInitializing());
        QVERIFY(!auth->isLoggedIn());
        QCOMPARE(recorder->names(), names({"isInitializingChanged"}));

        store->held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isInitializing(), waitMs(10000));
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(recorder->names(), names({"isInitializingChanged", "isInitializingChanged", "isLoggedInChanged",
                                           "userEmailChanged", "sessionRestored"}));
    }

    // A keychain that does not answer the start's read frees the window after the start's patience (here
    // at once): signed out, saying the keychain has not answered. What the user does meanwhile wins over the
    // late answer, also a sign-in still waiting for the panel when it comes, or one made while the answer's
    // expired token is renewed; with nothing done, or a sign-in the panel refused, the answer restores the
    // stored session.
    void aSilentKeychainFreesTheStart_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("restored");
        QTest::newRow("nothing done: restored") << "" << true;
        QTest::newRow("signed in by hand: kept") << "sign in" << false;
        QTest::newRow("signed in and out by hand: signed out") << "sign in, sign out" << false;
        QTest::newRow("answer during a sign-in, accepted: kept") << "answer during sign-in" << false;
        QTest::newRow("answer during a sign-in, refused: restored")
            << "answer during refused sign-in" << true;
        QTest::newRow("signed in by hand during the answer's renewal: kept")
            << "sign in during renewal" << false;
    }
    // The first half brings the start to the point where it gave up waiting. A timer then steers
    // the keychain's answer or the panel's reply while login() or the start is still busy, and the
    // last part checks which session won.
    void aSilentKeychainFreesTheStart() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, restored);
        // The two tokens differ in lifetime, so the final checks can tell the stored session from
        // the one made by hand.
        const QString stored = jwt(now() + 3600);
        const QString byHand = jwt(now() + 7200);
        const QString otherEmail = QStringLiteral("other@example.com");
        const bool renewal = meanwhile == QLatin1String("sign in during renewal");
        // Just the renewal row stores an expired token, because a valid one would be restored
        // without a request and there would be no renewal to interrupt.
        storeSession(renewal ? jwt(now() - 60) : stored, QStringLiteral("user@example.com"),
                     QStringLiteral("email"), QString(), QStringLiteral("pw"), renewal ? now() - 60 : 0);
        store->held = true;
        // Replaces the long patience set in init(): with 0 the start stops waiting at once, while
        // the read stays queued at the held store.
        auth->setKeychainPatienceForTesting(0);

        auth->initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(auth->keychainWaiting(), waitMs(10000));
        QVERIFY(!auth->isInitializing());
        QVERIFY(!auth->isLoggedIn());
        // keychainWaitingChanged comes between the two isInitializingChanged, so a window freed by
        // the second one already knows that the keychain has not answered.
        QCOMPARE(recorder->names(),
                 names({"isInitializingChanged", "keychainWaitingChanged", "isInitializingChanged"}));
        QTRY_COMPARE_WITH_TIMEOUT(store->waiting.load(), 1, waitMs(10000));

        const bool refused = meanwhile == QLatin1String("answer during refused sign-in");
        panel->setReply("POST", kLogin,
                        refused ? FakePanelReply::envelope("wrong password") : tokenReply(byHand));
        // login() blocks this function until the panel replies. The timer fires inside that wait,
        // which is the one place from which the held store and the held reply can be released.
        QTimer steps;
        if (meanwhile.startsWith(QLatin1String("answer during"))) {
            // The keyring answers once the sign-in's request is at the panel, whose reply waits until the
            // answer is in.
            panel->holdNext("POST", kLogin);
            QObject::connect(&steps, &QTimer::timeout, [&] {
                if (panel->heldCount() == 0)
                    return;
                // Works over several ticks: the first one that sees the request at the panel opens
                // the store, and a later one, after the handler has taken the answer in, lets the
                // reply go. Releasing both at once would leave their order to chance.
                if (store->held)
                    store->held = false;
                else if (!auth->keychainWaiting())
                    panel->releaseHeld();
            });
            steps.start(5);
        } else if (renewal) {
            // The renewal's reply waits until the user has signed in.
            panel->holdNext("POST", kLogin);
            QObject::connect(&steps, &QTimer::timeout, [&] {
                if (panel->heldCount() == 0)
                    return;
                // Stopped before the sign-in, which waits in an event loop of its own. The
                // renewal's reply is still held then, so another tick would start a second sign-in
                // inside the first.
                steps.stop();
                QVERIFY(auth->login(otherEmail, QStringLiteral("other-pw")));
                panel->releaseHeld();
            });
            steps.start(5);
        }
        if (!meanwhile.isEmpty() && !renewal)
            QCOMPARE(auth->login(otherEmail, QStringLiteral("other-pw")), !refused);
        if (meanwhile == QLatin1String("sign in, sign out"))
            auth->logout();
        store->held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!auth->keychainWaiting(), waitMs(10000));
        // The answer, and the sign-in's save queued behind the read, are taken in.
        settleKeychain();
        // The late answer may still lead to a restore, so the state is awaited rather than read
        // once. In each row but the sign-out the handler ends up signed in. The second
        // settleKeychain() covers saves queued in the meantime.
        QTRY_COMPARE_WITH_TIMEOUT(auth->isLoggedIn(), meanwhile != QLatin1String("sign in, sign out"),
                                  waitMs(10000));
        settleKeychain();

        QCOMPARE(recorder->count("sessionRestored"), restored ? 1 : 0);
        QVERIFY(!auth->isInitializing());
        if (restored) {
            QCOMPARE(auth->authToken(), stored);
            QCOMPARE(auth->userEmail(), QStringLiteral("user@example.com"));
        } else if (auth->isLoggedIn()) {
            // In the renewal row the panel gives both requests the same token, so the token alone
            // can't show who won. The email and the count of sessionRestored do.
            QCOMPARE(auth->authToken(), byHand);
            QCOMPARE(auth->userEmail(), otherEmail);
            QCOMPARE(authValue("email").toString(), otherEmail);
        }
        // The keychain holds what the window shows.
        QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), auth->authToken());
    }

    // A settings file that names no account pairs with no secret: the start asks the keychain nothing and
    // ends at once, whatever the keychain does. A read that a running keyring did not complete is not
    // repeated for the password, and the log says the session stays in the keychain.
    void theStartAsksTheKeychainOnlyWhatItNeeds() {
        // A sign-in of another account whose account details never reached the file.
        store->entries.insert(QStringLiteral("sessionToken"), jwt(now() + 3600));
        store->entries.insert(QStringLiteral("password"), QStringLiteral("pw"));
        store->held = true;
        // A failing check returns from the test at once. The guard still opens the store then, so
        // no call stays stuck in it during the clean-up.
        const auto release = qScopeGuard([this] { store->held = false; });
        auth->initializeSession();
        // Checked without running the event loop: with no account in the settings the start has to
        // finish inside the call itself.
        QVERIFY(!auth->isInitializing());
        QCOMPARE(recorder->names(),
                 names({"isInitializingChanged", "isInitializingChanged", "sessionExpired"}));
        store->held = false;
        settleKeychain();
        // The store has been opened and settled by now, so a read that had merely been queued
        // would show up in the count.
        QCOMPARE(store->calls.load(), 0);

        // This adds the account details and no secrets. The token and password inserted above are
        // still in the store, so there is something to read once the settings name an account.
        storeSession(QString(), QStringLiteral("user@example.com"), QStringLiteral("email"), QString(),
                     QString(), 0);
        store->failing = true;
        LogCapture log;
        AuthHandler next;
        next.initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!next.isInitializing(), waitMs(10000));
        QVERIFY(!next.isLoggedIn());
        // The token's read failed, and the count of 1 shows that the password was not asked for
        // after it.
        QCOMPARE(store->calls.load(), 1);
        QVERIFY2(log.text().contains(QStringLiteral("stays in the keychain for the next start")),
                 qPrintable(log.text()));
        QVERIFY2(!log.text().contains(QStringLiteral("the next start asks for a sign-in again")),
                 qPrintable(log.text()));
        QCOMPARE(panel->requestCount(), 0);
    }

    // The account details (settings file) and the session (keychain) are written apart, and either write
    // can fail alone (a full disk, a keychain that refuses): after a sign-in of another account, the next
    // start never restores one account's details with the other's session, nor renews with its password.
    void accountDetailsPairWithTheirSession_data() {
        QTest::addColumn<bool>("settingsFail");
        QTest::newRow("settings file not written") << true;
        QTest::newRow("keychain not written") << false;
    }
    void accountDetailsPairWithTheirSession() {
        QFETCH(bool, settingsFail);
        // The first account is saved completely, settings and keychain, so that the failing half
        // of the second sign-in leaves something of the first account behind.
        signIn(jwt(now() + 3600));
        settleDisk();
        const QString folder = QFileInfo(AppSettings::create().fileName()).absolutePath();
        const QString away = folder + QStringLiteral(".away");
        // Runs twice, once before the next start and once from the guard. The second run finds no
        // moved folder and changes nothing more. The blocking file has to go first, because the
        // folder can't be renamed onto it.
        const auto mend = [&] {
            if (QFileInfo(away).isDir()) {
                QFile::remove(folder);
                QDir().rename(away, folder);
            }
            store->available = true;
        };
        const auto mendAtEnd = qScopeGuard(mend);
        // The settings folder made a file: every write of the file fails, also for root.
        if (settingsFail) {
            QVERIFY(QDir().rename(folder, away));
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            store->available = false;
        }

        // The sign-out meets the same failure as the sign-in after it. With the settings blocked,
        // the file keeps the first account while the keychain gets the second; with the keychain
        // blocked, it is the other way round.
        auth->logout();
        const QString second = jwt(now() + 7200);
        panel->enqueueReply("POST", kLogin, tokenReply(second));
        QVERIFY(auth->login(QStringLiteral("other@example.com"), QStringLiteral("other-pw")));
        settleKeychain();
        settleDisk();
        mend();
        QVERIFY(QFileInfo(folder).isDir());
        // The next start has to read the file as it is on disk. Values this run still holds in
        // memory would hide that the write failed.
        SettingsFile::forgetForTesting();
        panel->clearRequests();

        LogCapture log;
        AuthHandler next;
        next.initializeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!next.isInitializing(), waitMs(10000));

        QVERIFY2(!next.isLoggedIn(), qPrintable(next.userEmail()));
        // No request means that the mismatched password was not tried for the other account
        // either.
        QCOMPARE(panel->requestCount(), 0);
        QVERIFY2(log.text().contains(QStringLiteral("was not saved with the account details")),
                 qPrintable(log.text()));
    }

    void noSecretReachesTheLog() {
        // Covers three paths that handle secrets: a sign-in, a renewal that succeeds and replaces
        // the first token with the second, and a renewal that fails on a server error page.
        const QString first = jwt(now() + 3600);
        const QString second = jwt(now() + 7200);
        LogCapture log;
        panel->enqueueReply("POST", kLogin, tokenReply(first));
        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("Pa55-secret")));
        panel->enqueueReply("POST", kLogin, tokenReply(second));
        QVERIFY(auth->recoverFromAuthFailure(first));
        panel->enqueueReply("POST", kLogin, FakePanelReply::raw("<html>body-marker</html>", 500));
        QVERIFY(!auth->recoverFromAuthFailure(second));
        // An empty log would pass the searches below without proving a thing.
        QVERIFY(!log.text().isEmpty());
        // The signature part is searched for on its own, so a token logged in shortened form is
        // noticed too. The marker stands for the body of an error page, which must not be copied
        // to the log.
        for (const QString& secret : {first, second, QStringLiteral("Pa55-secret"), QStringLiteral("c2ln"),
                                      QStringLiteral("body-marker")})
            QVERIFY2(!log.text().contains(secret), qPrintable(secret));
    }

    // requests is the number of renewals expected at the panel. The signal list is empty in each
    // row but the last: renewals that succeed or are refused stay silent, and a panel that can't
    // be reached gives tokenValidationFailed.
    void recoverFromAuthFailure_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("failedToken"); // "current" stands for the session's own token
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QStringList>("signalNames");
        const FakePanelReply renewed = tokenReply(jwt(now() + 7200));
        QTest::newRow("signed out") << false << "" << renewed << false << 0 << QStringList();
        QTest::newRow("signed out, stale token")
            << false << "stale" << renewed << false << 0 << QStringList();
        // The failed token is not the session's present one, so the session has been renewed since
        // that call was made. The caller can simply try again, and true is returned without a
        // request.
        QTest::newRow("older token") << true << "stale" << renewed << true << 0 << QStringList();
        QTest::newRow("current token renewed") << true << "current" << renewed << true << 1 << QStringList();
        // An empty token can't be compared with the session's own, so it is treated as a failure
        // of the current one and leads to a renewal.
        QTest::newRow("no token given renews") << true << "" << renewed << true << 1 << QStringList();
        QTest::newRow("renewal refused")
            << true << "current" << FakePanelReply::envelope("bad") << false << 1 << QStringList();
        QTest::newRow("renewal 403") << true << "current" << FakePanelReply::error(403, "bad") << false << 1
                                     << QStringList();
        QTest::newRow("panel unreachable")
            << true << "current" << FakePanelReply::drop() << false << 1 << names({"tokenValidationFailed"});
    }
    void recoverFromAuthFailure() {
        QFETCH(bool, signedIn);
        QFETCH(QString, failedToken);
        QFETCH(FakePanelReply, reply);
        QFETCH(bool, result);
        QFETCH(int, requests);
        QFETCH(QStringList, signalNames);
        if (signedIn)
            signIn();
        const QString before = auth->authToken();
        if (failedToken == QLatin1String("current"))
            failedToken = before;
        // Set after signIn(), which needs its own accepted answer, so the row's reply meets the
        // renewal.
        panel->setReply("POST", kLogin, reply);

        QCOMPARE(auth->recoverFromAuthFailure(failedToken), result);

        // Qt may send a request once more when the connection closes without a reply.
        const int retried = reply.dropConnection && panel->requestCount() == 2 * requests ? requests : 0;
        // For the dropped connection one request is expected, and a repeat by Qt gives 2 == 2 * 1,
        // so one is taken off. Other counts are compared as they are.
        QCOMPARE(panel->requestCount() - retried, requests);
        QCOMPARE(recorder->names(), signalNames);
        QCOMPARE(auth->isLoggedIn(), signedIn); // recovery never signs out
        // The token changes exactly when a request was made and succeeded. For the older token the
        // result is true, but the token stays, as there was nothing to renew.
        QCOMPARE(auth->authToken() != before, requests > 0 && result);
        settleKeychain();
        if (requests > 0 && result)
            QCOMPARE(store->entries.value(QStringLiteral("sessionToken")), auth->authToken());
    }

    // Two back ends whose calls fail at once: the second asks while the first renewal waits.
    void concurrentRecoveriesShareOneRenewal() {
        signIn();
        const QString failed = auth->authToken();
        // The delay keeps the first renewal open for 150 ms, and the second call comes after 20
        // ms, well inside that time.
        panel->setReply("POST", kLogin, tokenReply(jwt(now() + 7200)).withDelay(150));
        // Stays -1 if the second call does not run, which the comparison with 1 below tells apart
        // from a second call that failed.
        int secondResult = -1;
        QTimer::singleShot(20, this, [&] { secondResult = auth->recoverFromAuthFailure(failed) ? 1 : 0; });

        // The timer fires while this call waits for the panel, so the second recovery runs nested
        // inside the first on the same thread. It has therefore returned, and secondResult is set,
        // before this line is done.
        QVERIFY(auth->recoverFromAuthFailure(failed));

        QCOMPARE(secondResult, 1);
        // One request for two successful recoveries: the second joined the renewal already under
        // way instead of sending its own, whose new token would have replaced the first one's.
        QCOMPARE(panel->requestCount(), 1);
        QVERIFY(auth->authToken() != failed);
        QVERIFY(recorder->names().isEmpty());
    }
};

// Runs the tests under a QCoreApplication: the event loop that timers, network and the waits above
// need is there, and no display is required.
QTEST_GUILESS_MAIN(AuthSessionTest)
#include "tst_authsession.moc"
