// The account flows against the fake panel: verification codes, registration, password reset,
// telephone-code sign-in, registration methods and user information.
#include "authHandler.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "tempenvironment.h"
#include "utils.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Lets QTest carry a FakePanelReply through a data column and QFETCH, which store their values by
// meta type.
Q_DECLARE_METATYPE(FakePanelReply)

namespace {

const QString kPhone = QStringLiteral("13800138000");
const QString kEmail = QStringLiteral("user@example.com");

// Builds a token of three dot-separated parts in which just the middle one varies: for exp 1000 it
// is the encoded form of {"exp":1000}. The outer parts are constant, so two tokens differ exactly
// when their expiry differs, and tests that need a new token ask for another expiry. JWT uses the
// URL alphabet of Base64 without padding, hence the two options.
QString jwt(qint64 exp) {
    const QByteArray payload = QByteArray(R"({"exp":)") + QByteArray::number(exp) + '}';
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

// Whole seconds, the unit in which a JWT states its exp.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

FakePanelReply tokenReply(const QString& token) {
    return FakePanelReply::success(QJsonObject{{"token", token}});
}
// With the default msg, status(false) is a reply whose envelope says success while its data says
// no. Tests use it to see that the code under test looks at both. Passing a msg as well gives the
// refusal a reason that can be shown to the user.
FakePanelReply status(bool ok, const QString& msg = QStringLiteral("success")) {
    return FakePanelReply::envelope(msg, QJsonObject{{"status", ok}});
}

QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* name : list)
        out.append(QString::fromLatin1(name));
    return out;
}

// One matching header is enough for true. A negated check therefore proves that none of the three
// is as named here, while a plain check proves only that at least one is.
bool hasSessionHeaders(const FakePanelRequest& r) {
    return r.hasHeader("Login-Type") || r.hasHeader("X-Original-Forwarded-For") ||
           r.header("User-Agent") == "Tervo VPN/1.1.0 (windows)";
}

} // namespace

// Drives a real AuthHandler against a fake panel and compares three things: the requests that
// arrived, the signals in their order, and what was saved. Account calls such as login, code
// checks, registration and reset return only once their reply has been handled, so their tests
// check at once. refreshUserInfo() and ensureRegistrationMethodsLoaded() return earlier, so their
// tests wait for a signal or a request count first.
class AuthFlowsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    // Set anew by init() for each test and not deleted by this class; the pointer from an earlier
    // test must not be kept.
    MemoryCredentialStore* store = nullptr;
    std::unique_ptr<AuthHandler> auth;
    std::unique_ptr<SignalRecorder> recorder;
    // The states are kept as plain numbers so that data rows can list them. The tests tie 0 to
    // Idle, 2 to CodeSent and 6 to Completed. The odd numbers 1, 3 and 5 are entered when a send,
    // a check or the final step starts.
    QList<int> registrationStates;
    QList<int> resetStates;

    // Signs in with "old-pass" and then forgets the traffic, so the test body starts signed in
    // with empty records. The reply is queued for one request; a later sign-in, such as a renewal,
    // needs a reply of its own from the test. The default token is built at each call and lasts an
    // hour from then.
    void signInByEmail(const QString& token = jwt(now() + 3600)) {
        panel->enqueueReply("POST", QStringLiteral("/v1/auth/login"), tokenReply(token));
        QVERIFY(auth->login(kEmail, QStringLiteral("old-pass")));
        settle();
    }
    void signInByPhone() {
        panel->enqueueReply("POST", QStringLiteral("/v1/auth/login/telephone"),
                            tokenReply(jwt(now() + 3600)));
        QVERIFY(auth->loginWithPhonePassword(kPhone, QStringLiteral("old-pass")));
        settle();
    }
    // Forgets the requests, signals and states seen so far, so that counts and lists in a test
    // cover only what follows. The handler's own state, its session and the saved credentials stay
    // as they are. Call it after the preparing steps and before the call under test.
    void settle() {
        panel->clearRequests();
        recorder->clear();
        registrationStates.clear();
        resetStates.clear();
    }
    // Tells whether any part of a session is left in the settings. The slash belongs to the
    // prefix, so a group whose name merely begins with the same letters does not count.
    bool authGroupExists() {
        const QStringList keys = AppSettings::create().allKeys();
        return std::any_of(keys.cbegin(), keys.cend(),
                           [](const QString& key) { return key.startsWith(QLatin1String("Auth/")); });
    }

    // Runs one of the code slots by name.
    void runCodeCall(const QString& call, const QString& contact, const QString& code) {
        // The sending calls ignore the code argument. An unknown name fails the test, so a
        // misspelt data row cannot pass by doing nothing.
        if (call == QLatin1String("sendVerificationCode"))
            auth->sendVerificationCode(contact);
        else if (call == QLatin1String("sendPhoneVerificationCode"))
            auth->sendPhoneVerificationCode(contact);
        else if (call == QLatin1String("verifyCode"))
            auth->verifyCode(contact, code);
        else if (call == QLatin1String("verifyPhoneCode"))
            auth->verifyPhoneCode(contact, code);
        else if (call == QLatin1String("sendPasswordResetCode"))
            auth->sendPasswordResetCode(contact);
        else if (call == QLatin1String("sendPhonePasswordResetCode"))
            auth->sendPhonePasswordResetCode(contact);
        else if (call == QLatin1String("verifyPasswordResetCode"))
            auth->verifyPasswordResetCode(contact, code);
        else if (call == QLatin1String("verifyPhonePasswordResetCode"))
            auth->verifyPhonePasswordResetCode(contact, code);
        else if (call == QLatin1String("sendPhoneLoginVerificationCode"))
            auth->sendPhoneLoginVerificationCode(contact);
        else
            QFAIL("unknown call");
    }

private slots:
    void initTestCase() {
        // Qt derives settings and data locations from these two names, so they are set before the
        // environment and the first AuthHandler are created.
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        env = std::make_unique<TempEnvironment>();
    }

    void cleanupTestCase() { env.reset(); }

    void init() {
        // The order matters. An AuthHandler picks up saved settings when it is constructed, as the
        // cached registration methods show, so old settings have to be gone first. The panel, the
        // seam and the credential store must also stand before it. The recorder comes last because
        // it needs the handler to listen to.
        env->clearSettings();
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        store = MemoryCredentialStore::installFresh();
        auth = std::make_unique<AuthHandler>();
        recorder = std::make_unique<SignalRecorder>(auth.get());
        // The user information's own state has its own test.
        recorder->leaveOut("userInfoStateChanged");
        registrationStates.clear();
        resetStates.clear();
        // The state is read back from the handler while the signal is being delivered, so the list
        // holds what a listener would see at that moment, including the in-between steps of a call
        // that has not returned yet.
        connect(auth.get(), &AuthHandler::registrationStateChanged, this,
                [this] { registrationStates.append(int(auth->registrationState())); });
        connect(auth.get(), &AuthHandler::passwordResetStateChanged, this,
                [this] { resetStates.append(int(auth->passwordResetState())); });
    }

    void cleanup() {
        // Taken down in the reverse order of init(): the recorder listens to the handler, and the
        // seam was built on the panel, so each goes before the object it depends on.
        recorder.reset();
        auth.reset();
        seam.reset();
        panel.reset();
    }

    // Each row runs one code call and gives the reply, the expected request and the expected
    // outcome. A failed send goes 1 to 0, back to the start. A failed check goes 3 to 2, so the
    // user can type the code again without asking for a new one. An accepted send ends at 2 and an
    // accepted check at 4.
    void codeStep_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("error");

        const QString send = QStringLiteral("/v1/common/send_code");
        const QString sms = QStringLiteral("/v1/common/send_sms_code");
        const QString check = QStringLiteral("/v1/common/check_verification_code");
        // The type tells the panel what the code is for: 1 in the registration calls, 2 in the
        // password reset calls. The same number must be used for sending and for checking within
        // one flow.
        const QJsonObject regMail{{"email", kEmail}, {"type", 1}};
        const QJsonObject regSms{{"telephone", kPhone}, {"telephone_area_code", "86"}, {"type", 1}};
        const QJsonObject resetSms{{"telephone", kPhone}, {"telephone_area_code", "86"}, {"type", 2}};
        const QJsonObject checkMail{
            {"method", "email"}, {"account", kEmail}, {"code", "123456"}, {"type", 1}};
        // A check names the phone account as one string with the area code 86 put in front of the
        // number, whereas the send requests above pass area code and number as separate members.
        const QJsonObject checkPhone{
            {"method", "mobile"}, {"account", "8613800138000"}, {"code", "123456"}, {"type", 1}};
        const QJsonObject checkResetMail{
            {"method", "email"}, {"account", kEmail}, {"code", "123456"}, {"type", 2}};
        const QJsonObject checkResetPhone{
            {"method", "mobile"}, {"account", "8613800138000"}, {"code", "123456"}, {"type", 2}};
        using L = QList<int>;

        QTest::newRow("send mail accepted") << "sendVerificationCode" << kEmail << status(true) << send
                                            << regMail << L{1, 2} << "verificationCodeSent"
                                            << "";
        // The msg here is "success", which is no reason to show anybody, so the fixed text takes
        // its place. Compare the "Too frequent" row below, where the panel's own msg is shown.
        QTest::newRow("send mail status false") << "sendVerificationCode" << kEmail << status(false) << send
                                                << regMail << L{1, 0} << "verificationCodeFailed"
                                                << "Failed to send code";
        QTest::newRow("send mail status is text")
            << "sendVerificationCode" << kEmail << FakePanelReply::success(QJsonObject{{"status", "true"}})
            << send << regMail << L{1, 0} << "verificationCodeFailed"
            << "Failed to send code";
        QTest::newRow("send mail data null")
            << "sendVerificationCode" << kEmail << FakePanelReply::success(QJsonValue::Null) << send
            << regMail << L{1, 0} << "verificationCodeFailed"
            << "Failed to send code";
        // A reply that cannot be parsed counts as a server error. A parsed reply with an unusable
        // msg, as in the next row, gets the fixed text of the step instead.
        QTest::newRow("send mail not json")
            << "sendVerificationCode" << kEmail << FakePanelReply::raw("sent!") << send << regMail << L{1, 0}
            << "verificationCodeFailed"
            << "Server error, please try again later";
        QTest::newRow("send mail msg is a number")
            << "sendVerificationCode" << kEmail << FakePanelReply::json(QJsonObject{{"msg", 7}}) << send
            << regMail << L{1, 0} << "verificationCodeFailed"
            << "Failed to send code";
        QTest::newRow("send sms refused")
            << "sendPhoneVerificationCode" << kPhone << status(false, "Too frequent") << sms << regSms
            << L{1, 0} << "verificationCodeFailed"
            << "Too frequent";
        QTest::newRow("send sms error status")
            << "sendPhoneVerificationCode" << kPhone << FakePanelReply::error(400, "Invalid phone") << sms
            << regSms << L{1, 0} << "verificationCodeFailed"
            << "Invalid phone";
        QTest::newRow("check mail accepted")
            << "verifyCode" << kEmail << status(true) << check << checkMail << L{3, 4} << "codeVerified"
            << "";
        QTest::newRow("check phone wrong code") << "verifyPhoneCode" << kPhone << status(false, "") << check
                                                << checkPhone << L{3, 2} << "codeVerificationFailed"
                                                << "Invalid code";
        // A success that does not say whether the code holds is no answer: never an invalid code.
        QTest::newRow("check mail data null")
            << "verifyCode" << kEmail << FakePanelReply::success(QJsonValue::Null) << check << checkMail
            << L{3, 2} << "codeVerificationFailed"
            << "Server error, please try again later";
        QTest::newRow("check phone data a text")
            << "verifyPhoneCode" << kPhone << FakePanelReply::success(QStringLiteral("x")) << check
            << checkPhone << L{3, 2} << "codeVerificationFailed"
            << "Server error, please try again later";
        // Nobody is signed in during these calls, so a 401 is an ordinary refusal: the state falls
        // back and the panel's msg is shown.
        QTest::newRow("check phone 401")
            << "verifyPhoneCode" << kPhone << FakePanelReply::error(401, "invalid access") << check
            << checkPhone << L{3, 2} << "codeVerificationFailed"
            << "invalid access";
        QTest::newRow("reset send sms accepted") << "sendPhonePasswordResetCode" << kPhone << status(true)
                                                 << sms << resetSms << L{1, 2} << "passwordResetCodeSent"
                                                 << "";
        QTest::newRow("reset send mail status false")
            << "sendPasswordResetCode" << kEmail << status(false) << send
            << QJsonObject{{"email", kEmail}, {"type", 2}} << L{1, 0} << "passwordResetCodeFailed"
            << "Failed to send code";
        QTest::newRow("reset check mail refused")
            << "verifyPasswordResetCode" << kEmail << status(false, "Code expired") << check << checkResetMail
            << L{3, 2} << "passwordResetCodeVerificationFailed"
            << "Code expired";
        QTest::newRow("reset check mail data null")
            << "verifyPasswordResetCode" << kEmail << FakePanelReply::success(QJsonValue::Null) << check
            << checkResetMail << L{3, 2} << "passwordResetCodeVerificationFailed"
            << "Server error, please try again later";
        QTest::newRow("reset check phone accepted")
            << "verifyPhonePasswordResetCode" << kPhone << status(true) << check << checkResetPhone << L{3, 4}
            << "passwordResetCodeVerified"
            << "";
        // A sign-in code is asked for with the same body as a password reset code, type 2
        // included, but it belongs to neither flow: the empty state list says that neither state
        // may move.
        QTest::newRow("login code sent") << "sendPhoneLoginVerificationCode" << kPhone << status(true) << sms
                                         << resetSms << L{} << "phoneLoginCodeSent"
                                         << "";
        QTest::newRow("login code 401")
            << "sendPhoneLoginVerificationCode" << kPhone << FakePanelReply::error(401, "invalid access")
            << sms << resetSms << L{} << "phoneLoginCodeFailed"
            << "invalid access";
    }
    void codeStep() {
        QFETCH(QString, call);
        QFETCH(QString, contact);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QList<int>, states);
        QFETCH(QString, signal);
        QFETCH(QString, error);
        // The reply has to be in place before the call, because the call does not return until the
        // panel has answered.
        panel->setReply("POST", path, reply);

        runCodeCall(call, contact, QStringLiteral("123456"));

        QCOMPARE(panel->requestCount(), 1);
        const FakePanelRequest request = panel->lastRequest();
        // The whole body is compared, so an extra member fails the test just as a missing one
        // does.
        QCOMPARE(request.json(), body);
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!hasSessionHeaders(request));
        // The flow is read from the name of the call. The sign-in code call lands on the
        // registration side, where its expected list is empty, so for that call both lists are
        // checked to be empty.
        const bool reset = call.contains(QLatin1String("PasswordReset"));
        QCOMPARE(reset ? resetStates : registrationStates, states);
        QCOMPARE(reset ? registrationStates : resetStates, QList<int>());
        const QString stateSignal = reset ? "passwordResetStateChanged" : "registrationStateChanged";
        // Loading ends before the outcome state is signalled, and the outcome signal comes last. A
        // listener of that last signal therefore finds the handler idle and already in its final
        // state. Calls outside both flows have the same order without the state signals.
        const QStringList expected =
            states.isEmpty()
                ? QStringList{"isLoadingChanged", "isLoadingChanged", signal}
                : QStringList{"isLoadingChanged", stateSignal, "isLoadingChanged", stateSignal, signal};
        QCOMPARE(recorder->names(), expected);
        // Success rows expect an empty text. A signal without arguments gives one too, because
        // value(0) of an empty list is a default value.
        QCOMPARE(recorder->arguments(signal.toLatin1()).value(0).toString(), error);
        QVERIFY(!auth->isLoading());
        QVERIFY(!auth->isLoggedIn());
    }

    // Code steps, registration and reset show the transport's own text, not the fixed user texts.
    void transportFailureReportsTheTransportText_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QList<int>>("states");
        QTest::newRow("send code") << "send"
                                   << "/v1/common/send_code"
                                   << "verificationCodeFailed" << QList<int>{1, 0};
        // No code was checked before this call, yet the states are 5 and 4: the final step can
        // start from Idle, and its failure leads to 4 wherever it started.
        QTest::newRow("registration") << "register"
                                      << "/v1/auth/register"
                                      << "registrationFailed" << QList<int>{5, 4};
        QTest::newRow("password reset") << "reset"
                                        << "/v1/auth/reset"
                                        << "passwordResetFailed" << QList<int>{5, 4};
    }
    void transportFailureReportsTheTransportText() {
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(QString, signal);
        QFETCH(QList<int>, states);
        panel->setReply("POST", path, FakePanelReply::drop());
        if (call == QLatin1String("send"))
            auth->sendVerificationCode(kEmail);
        else if (call == QLatin1String("register"))
            auth->registerAccount(kEmail, QStringLiteral("pw"));
        else
            auth->resetPassword(kEmail, QStringLiteral("pw"));
        // The exact wording belongs to the network layer and may differ between systems, so the
        // test asks only for some text that is not the fixed one used by sign-in.
        const QString error = recorder->arguments(signal.toLatin1()).value(0).toString();
        QVERIFY(!error.isEmpty());
        QVERIFY(error != QLatin1String("Unable to connect to server"));
        QCOMPARE(call == QLatin1String("reset") ? resetStates : registrationStates, states);
        QVERIFY(!auth->isLoggedIn());
    }

    // A refused check leaves the code of the earlier accepted one; the last step still sends that.
    void refusedCheckKeepsTheAcceptedCode_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("registration") << false;
        QTest::newRow("password reset") << true;
    }
    void refusedCheckKeepsTheAcceptedCode() {
        QFETCH(bool, reset);
        const QString check = QStringLiteral("/v1/common/check_verification_code");
        // Queued replies are used up in order: the check of 111111 is accepted and the check of
        // 222222 is refused.
        panel->enqueueReply("POST", check, status(true));
        panel->enqueueReply("POST", check, status(false, "Wrong code"));
        for (const QString& code : {QStringLiteral("111111"), QStringLiteral("222222")})
            reset ? auth->verifyPasswordResetCode(kEmail, code) : auth->verifyCode(kEmail, code);
        // The refusal moves the state from 4 back to 2, although the code 111111 is still
        // remembered. State and remembered code are separate things, which is what the rest of the
        // test relies on.
        QCOMPARE(reset ? resetStates : registrationStates, (QList<int>{3, 4, 3, 2}));
        const QString path = reset ? QStringLiteral("/v1/auth/reset") : QStringLiteral("/v1/auth/register");
        // The last step is refused on purpose. The test looks only at the request, and a refusal
        // avoids creating a session on the way.
        panel->setReply("POST", path, FakePanelReply::envelope("Code expired"));

        reset ? auth->resetPassword(kEmail, QStringLiteral("pw"))
              : auth->registerAccount(kEmail, QStringLiteral("pw"));

        QCOMPARE(panel->lastRequest().path, path);
        QCOMPARE(panel->lastRequest().json().value("code").toString(), QStringLiteral("111111"));
    }

    // A row with a verifiedCode passes a code check first; a row without one goes straight to
    // registration. Success ends at 6 and needs a token in the reply. A failure ends at 4, from
    // where the step can be tried again with the same code.
    void registration_data() {
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<QString>("verifiedCode");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QString>("error");
        const FakePanelReply accepted = tokenReply(jwt(now() + 3600));
        using L = QList<int>;
        QTest::newRow("mail with invite") << false << "111111"
                                          << "INV1" << accepted << L{5, 6} << "";
        QTest::newRow("phone, no check, no invite") << true << ""
                                                    << "" << accepted << L{5, 6} << "";
        QTest::newRow("success without token")
            << false << "111111"
            << "" << FakePanelReply::success() << L{5, 4} << "Registration failed";
        // The token sits inside an array element and must not be found there: only a data object
        // counts.
        QTest::newRow("success, data is an array")
            << true << "111111"
            << "" << FakePanelReply::success(QJsonArray{QJsonObject{{"token", "t"}}}) << L{5, 4}
            << "Registration failed";
        QTest::newRow("token is a number") << false << "111111"
                                           << "" << FakePanelReply::success(QJsonObject{{"token", 12345}})
                                           << L{5, 4} << "Registration failed";
        QTest::newRow("refused") << false << "111111"
                                 << "" << FakePanelReply::envelope("Code error") << L{5, 4} << "Code error";
        // A refusal without text falls back to the fixed message, so the user is not left with a
        // blank error.
        QTest::newRow("empty msg") << false << "111111"
                                   << "" << FakePanelReply::envelope("") << L{5, 4} << "Registration failed";
        QTest::newRow("error status")
            << true << ""
            << "" << FakePanelReply::error(400, "Email exists") << L{5, 4} << "Email exists";
    }
    void registration() {
        QFETCH(bool, mobile);
        QFETCH(QString, verifiedCode);
        QFETCH(QString, invite);
        QFETCH(FakePanelReply, reply);
        QFETCH(QList<int>, states);
        QFETCH(QString, error);
        const QString contact = mobile ? kPhone : kEmail;
        // The accepted check makes the handler remember the code. settle() then drops the check's
        // request and its states 3 and 4, so the expected lists start at 5 and the request count
        // at 1.
        if (!verifiedCode.isEmpty()) {
            panel->setReply("POST", QStringLiteral("/v1/common/check_verification_code"), status(true));
            mobile ? auth->verifyPhoneCode(contact, verifiedCode) : auth->verifyCode(contact, verifiedCode);
            settle();
        }
        const QString path =
            mobile ? QStringLiteral("/v1/auth/register/telephone") : QStringLiteral("/v1/auth/register");
        panel->setReply("POST", path, reply);

        mobile ? auth->registerPhoneAccount(contact, QStringLiteral("new-pass"), invite)
               : auth->registerAccount(contact, QStringLiteral("new-pass"), invite);

        QCOMPARE(panel->requestCount(), 1);
        const FakePanelRequest request = panel->lastRequest();
        // The contact is sent twice, once under its own name and once as identifier. The code
        // member is there even when no check took place, while invite is left out entirely when
        // there is none.
        QJsonObject body =
            mobile ? QJsonObject{{"telephone", kPhone}, {"telephone_area_code", "86"}, {"identifier", kPhone}}
                   : QJsonObject{{"email", kEmail}, {"identifier", kEmail}};
        body.insert("password", "new-pass");
        body.insert("domain", "Tervo VPN");
        body.insert("code", verifiedCode);
        if (!invite.isEmpty())
            body.insert("invite", invite);
        QCOMPARE(request.json(), body);
        // Registration creates a session, so unlike the code steps it carries the session headers.
        // Login-Type follows the kind of contact. There is no token yet, hence no Authorization
        // header.
        QCOMPARE(request.header("Login-Type"), mobile ? QByteArray("mobile") : QByteArray("email"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Tervo VPN/1.1.0 (windows)"));
        QVERIFY(request.hasHeader("X-Original-Forwarded-For"));
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(registrationStates, states);

        if (error.isEmpty()) {
            // registrationSucceeded comes last, after the signed-in flag and the account name have
            // been signalled. A listener that opens the main view on it finds the session
            // complete.
            QCOMPARE(recorder->names(),
                     names({"isLoadingChanged", "registrationStateChanged", "isLoadingChanged",
                            "registrationStateChanged", "isLoggedInChanged", "userEmailChanged",
                            "registrationSucceeded"}));
            QVERIFY(auth->isLoggedIn());
            // The account name of a phone account is shown with "+86 " in front of the number, but
            // the settings below keep the bare number.
            QCOMPARE(auth->userEmail(), mobile ? QStringLiteral("+86 ") + kPhone : kEmail);
            // In this class each look at the stored credentials comes after settleKeychain(). Keep
            // that order in new checks.
            settleKeychain();
            QCOMPARE(store->entries.value(QStringLiteral("password")), QStringLiteral("new-pass"));
            SettingsFile& settings = AppSettings::create();
            QCOMPARE(settings.value("Auth/loginType").toString(),
                     mobile ? QStringLiteral("mobile") : QStringLiteral("email"));
            QCOMPARE(settings.value("Auth/telephone").toString(), mobile ? kPhone : QString());
        } else {
            QCOMPARE(recorder->names(),
                     names({"isLoadingChanged", "registrationStateChanged", "isLoadingChanged",
                            "registrationStateChanged", "registrationFailed"}));
            // After a failure nothing may remain of the attempt: no session, no account name, no
            // stored password and no Auth group in the settings.
            QCOMPARE(recorder->arguments("registrationFailed").value(0).toString(), error);
            QVERIFY(!auth->isLoggedIn());
            QVERIFY(auth->userEmail().isEmpty());
            settleKeychain();
            QVERIFY(store->entries.isEmpty());
            QVERIFY(!authGroupExists());
        }
    }

    void resetRegistrationStateAlwaysSignals() {
        // The state is already 0 here, and the signal is still expected once. Listeners may
        // therefore hear it without any change of value.
        auth->resetRegistrationState();
        QCOMPARE(recorder->names(), names({"registrationStateChanged"}));
        QCOMPARE(registrationStates, QList<int>{0});
    }

    // passwordReplaced says whether the stored password must become the new one. That holds only
    // if the panel accepted the reset and the contact is the signed-in account of the same kind;
    // rows that fail, name another account or start signed out leave the stored password alone.
    void passwordReset_data() {
        QTest::addColumn<QString>("signedInAs"); // "", "email" or "mobile"
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("passwordReplaced");
        using L = QList<int>;
        const FakePanelReply ok = FakePanelReply::envelope("success");
        QTest::newRow("signed out") << "" << false << kEmail << ok << L{5, 6} << "" << false;
        // Mail addresses are compared without regard to case, so this counts as the signed-in
        // account. Treating it as a stranger would leave a stored password that no longer works
        // for renewals.
        QTest::newRow("own account, other case")
            << "email" << false << "USER@Example.com" << ok << L{5, 6} << "" << true;
        QTest::newRow("phone reset while signed in by mail")
            << "email" << true << kPhone << ok << L{5, 6} << "" << false;
        QTest::newRow("own phone account") << "mobile" << true << kPhone << ok << L{5, 6} << "" << true;
        QTest::newRow("another number") << "mobile" << true << "13900139000" << ok << L{5, 6} << "" << false;
        QTest::newRow("not json") << "email" << false << kEmail << FakePanelReply::raw("done") << L{5, 4}
                                  << "Server error, please try again later" << false;
        // The reply is valid JSON but its msg is not text, so the fixed text of this step is used
        // rather than the server error text.
        QTest::newRow("msg is a number")
            << "email" << false << kEmail << FakePanelReply::json(QJsonObject{{"msg", 0}}) << L{5, 4}
            << "Failed to reset password" << false;
        QTest::newRow("error status") << "" << true << kPhone << FakePanelReply::error(400, "Code expired")
                                      << L{5, 4} << "Code expired" << false;
    }
    void passwordReset() {
        QFETCH(QString, signedInAs);
        QFETCH(bool, mobile);
        QFETCH(QString, contact);
        QFETCH(FakePanelReply, reply);
        QFETCH(QList<int>, states);
        QFETCH(QString, error);
        QFETCH(bool, passwordReplaced);
        if (signedInAs == QLatin1String("email"))
            signInByEmail();
        else if (signedInAs == QLatin1String("mobile"))
            signInByPhone();
        panel->setReply("POST", QStringLiteral("/v1/common/check_verification_code"), status(true));
        // The accepted check makes the handler remember 654321, which the reset request below must
        // carry. settle() then hides the check from the recorded states and signals.
        mobile ? auth->verifyPhonePasswordResetCode(contact, QStringLiteral("654321"))
               : auth->verifyPasswordResetCode(contact, QStringLiteral("654321"));
        settle();
        const QString path =
            mobile ? QStringLiteral("/v1/auth/reset/telephone") : QStringLiteral("/v1/auth/reset");
        panel->setReply("POST", path, reply);

        mobile ? auth->resetPhonePassword(contact, QStringLiteral("new-pass"))
               : auth->resetPassword(contact, QStringLiteral("new-pass"));

        const FakePanelRequest request = panel->lastRequest();
        // The contact travels as it was typed. In the row with capitals, both email and identifier
        // keep them; ignoring case concerns only the comparison with the signed-in account.
        QJsonObject body =
            mobile
                ? QJsonObject{{"telephone", contact}, {"telephone_area_code", "86"}, {"identifier", contact}}
                : QJsonObject{{"email", contact}, {"identifier", contact}};
        body.insert("password", "new-pass");
        body.insert("code", "654321");
        QCOMPARE(request.json(), body);
        // Only the phone reset carries session headers; the mail reset goes without them.
        QCOMPARE(hasSessionHeaders(request), mobile);
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(resetStates, states);
        const QString signal = error.isEmpty() ? "passwordResetSucceeded" : "passwordResetFailed";
        QCOMPARE(recorder->names(), (QStringList{"isLoadingChanged", "passwordResetStateChanged",
                                                 "isLoadingChanged", "passwordResetStateChanged", signal}));
        QCOMPARE(recorder->arguments(signal.toLatin1()).value(0).toString(), error);
        // A reset neither signs in nor signs out: who was signed in before still is, and nobody
        // else becomes so.
        QCOMPARE(auth->isLoggedIn(), !signedInAs.isEmpty());
        settleKeychain();
        // Signed out, an accepted reset must not save the new password either, since there is no
        // session it could belong to.
        if (signedInAs.isEmpty())
            QVERIFY(!authGroupExists() && store->entries.isEmpty());
        else
            QCOMPARE(store->entries.value(QStringLiteral("password")),
                     passwordReplaced ? QStringLiteral("new-pass") : QStringLiteral("old-pass"));
    }

    void signOutKeepsThePasswordResetStep() {
        signInByEmail();
        panel->setReply("POST", QStringLiteral("/v1/common/check_verification_code"), status(true));
        auth->verifyPasswordResetCode(kEmail, QStringLiteral("1"));
        panel->setReply("POST", QStringLiteral("/v1/auth/reset"), FakePanelReply::envelope("success"));
        auth->resetPassword(kEmail, QStringLiteral("x"));
        // Completed has to be reached before the sign-out. Otherwise the check after it would
        // compare a state that had nothing to lose.
        QCOMPARE(auth->passwordResetState(), AuthHandler::PasswordResetState::Completed);
        auth->logout();
        // Signing out leaves the reset state alone, so a view that shows the finished reset does
        // not jump back to its first step.
        QCOMPARE(auth->passwordResetState(), AuthHandler::PasswordResetState::Completed);
        QCOMPARE(auth->registrationState(), AuthHandler::RegistrationState::Idle);
    }

    // A flow reset while its request waits for the panel (its view shown anew, or left) no longer waits
    // for that reply: when it lands it moves no step, emits no outcome and signs nobody in.
    void lateReplyOfAResetFlowIsDropped_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("flow"); // the flow reset meanwhile
        const QString send = QStringLiteral("/v1/common/send_code");
        const QString check = QStringLiteral("/v1/common/check_verification_code");
        const FakePanelReply token = tokenReply(jwt(now() + 3600));
        QTest::newRow("reset code sent") << "sendPasswordResetCode" << send << status(true) << "reset";
        QTest::newRow("reset code refused")
            << "sendPasswordResetCode" << send << status(false, "Too frequent") << "reset";
        QTest::newRow("reset code checked") << "verifyPasswordResetCode" << check << status(true) << "reset";
        QTest::newRow("reset check transport failure")
            << "verifyPhonePasswordResetCode" << check << FakePanelReply::error(500, "boom") << "reset";
        QTest::newRow("new password set")
            << "resetPassword" << "/v1/auth/reset" << FakePanelReply::envelope("success") << "reset";
        QTest::newRow("registration code sent") << "sendVerificationCode" << send << status(true)
                                                << "registration";
        QTest::newRow("registration code checked")
            << "verifyPhoneCode" << check << status(true) << "registration";
        QTest::newRow("account created") << "registerAccount" << "/v1/auth/register" << token << "registration";
        QTest::newRow("registration refused")
            << "registerAccount" << "/v1/auth/register" << FakePanelReply::error(400, "Taken") << "registration";
        QTest::newRow("sign-in refused") << "login" << "/v1/auth/login" << FakePanelReply::error(401, "no")
                                         << "login";
        QTest::newRow("sign-in accepted") << "login" << "/v1/auth/login" << token << "login";
        QTest::newRow("phone sign-in refused")
            << "loginWithPhonePassword" << "/v1/auth/login/telephone"
            << FakePanelReply::envelope("Invalid phone number or password") << "login";
    }
    void lateReplyOfAResetFlowIsDropped() {
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, flow);
        // The held reply keeps the call waiting until releaseHeld(), which leaves room to reset
        // the flow in between.
        panel->setReply("POST", path, FakePanelReply(reply).withHold());
        // The call under test does not return while it waits, so the reset has to be run from the
        // event loop. The arrival of the request triggers it, and the zero timer puts it off until
        // the panel has finished with that signal. The connection works once, so the extra reset
        // request at the end of the test does not start it again.
        connect(
            panel.get(), &FakePanel::requestReceived, this,
            [this, flow] {
                QTimer::singleShot(0, this, [this, flow] {
                    if (flow == QLatin1String("reset"))
                        auth->resetPasswordResetState();
                    else if (flow == QLatin1String("registration"))
                        auth->resetRegistrationState();
                    else
                        QMetaObject::invokeMethod(auth.get(), "resetLoginState");
                    // Clearing after the flow reset and before the release leaves in the recorder
                    // only what the late reply causes.
                    settle();
                    panel->releaseHeld();
                });
            },
            Qt::SingleShotConnection);

        if (call == QLatin1String("login"))
            auth->login(kEmail, QStringLiteral("pw"));
        else if (call == QLatin1String("loginWithPhonePassword"))
            auth->loginWithPhonePassword(kPhone, QStringLiteral("pw"));
        else if (call == QLatin1String("registerAccount"))
            auth->registerAccount(kEmail, QStringLiteral("Passw0rd"));
        else if (call == QLatin1String("resetPassword"))
            auth->resetPassword(kEmail, QStringLiteral("Passw0rd"));
        else
            runCodeCall(call, call.contains("Phone") ? kPhone : kEmail, QStringLiteral("123456"));

        // The single signal is the end of loading. The waiting call still has to finish and free
        // the handler, but nothing else may be heard from it.
        QCOMPARE(recorder->names(), names({"isLoadingChanged"}));
        QVERIFY(!auth->isLoading());
        QCOMPARE(auth->registrationState(), AuthHandler::RegistrationState::Idle);
        QCOMPARE(auth->passwordResetState(), AuthHandler::PasswordResetState::Idle);
        QVERIFY(!auth->isLoggedIn());
        settleKeychain();
        QVERIFY(store->entries.isEmpty());
        QVERIFY(!authGroupExists());
        // The abandoned call holds nothing: the restarted flow's next step goes out, with no code kept.
        panel->setReply("POST", QStringLiteral("/v1/auth/reset"), FakePanelReply::envelope("success"));
        auth->resetPassword(kEmail, QStringLiteral("Passw0rd"));
        // In the row where a reset code was checked, the late reply accepted 123456. An empty code
        // here shows that this acceptance was not remembered for the new start.
        QCOMPARE(panel->lastRequest().json().value("code").toString(), QString());
    }

    // The panel took the new password of the signed-in account: renewals need it, even when the reset
    // view had moved on before the reply landed.
    void droppedResetStillKeepsTheNewPassword() {
        // Being signed in is essential here: the new password is stored only for the account that
        // has the session.
        signInByEmail();
        panel->setReply("POST", QStringLiteral("/v1/auth/reset"),
                        FakePanelReply::envelope("success").withHold());
        connect(
            panel.get(), &FakePanel::requestReceived, this,
            [this] {
                // Same pattern as in the test before: reset the flow while the call waits, then
                // let the reply through.
                QTimer::singleShot(0, this, [this] {
                    auth->resetPasswordResetState();
                    panel->releaseHeld();
                });
            },
            Qt::SingleShotConnection);
        auth->resetPassword(kEmail, QStringLiteral("new-pass"));
        // Two effects of one reply are kept apart. For the view the reply is dropped, with no
        // success signal and the state left at Idle, while the stored password still changes from
        // "old-pass" to "new-pass".
        QCOMPARE(recorder->count("passwordResetSucceeded"), 0);
        QCOMPARE(auth->passwordResetState(), AuthHandler::PasswordResetState::Idle);
        settleKeychain();
        QCOMPARE(store->entries.value(QStringLiteral("password")), QStringLiteral("new-pass"));
    }

    void phoneCodeSignIn() {
        panel->setReply("POST", QStringLiteral("/v1/auth/login/telephone"), tokenReply(jwt(now() + 3600)));
        QVERIFY(auth->loginWithPhoneCode(kPhone, QString(), QStringLiteral("123456")));
        // The body is compared as a whole, so a password member, even an empty one, would fail the
        // test.
        QCOMPARE(panel->lastRequest().json(), (QJsonObject{{"telephone", kPhone},
                                                           {"telephone_area_code", "86"},
                                                           {"identifier", kPhone},
                                                           {"telephone_code", "123456"}}));
        QCOMPARE(recorder->names(), names({"isLoadingChanged", "isLoadingChanged", "isLoggedInChanged",
                                           "userEmailChanged", "loginSucceeded"}));
        settleKeychain();
        // This sign-in used a one-time code, so there is no password to keep for a later renewal.
        QVERIFY(!store->entries.contains(QStringLiteral("password")));

        auth->logout();
        recorder->clear();
        panel->setReply("POST", QStringLiteral("/v1/auth/login/telephone"), FakePanelReply::error(401, "no"));
        QVERIFY(!auth->loginWithPhoneCode(kPhone, QString(), QStringLiteral("000000")));
        // The panel's "no" is not shown. For this call a 401 is put down to the code, and the
        // fixed text says so.
        QCOMPARE(recorder->arguments("loginFailed").value(0).toString(),
                 QStringLiteral("Invalid verification code"));
    }

    // This call has two steps: the password is checked by a sign-in request, and only if that is
    // accepted is the code asked for. The requests column tells how far a row gets, 1 for a failed
    // password check and 2 otherwise.
    void requestPhoneLoginCode_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<FakePanelReply>("checkReply");
        QTest::addColumn<FakePanelReply>("codeReply");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("error");
        const FakePanelReply accepted = tokenReply(jwt(now() + 3600));
        // Stands for the code step in rows that must not reach it. If it were asked for after all,
        // the request count would be 2 instead of 1.
        const FakePanelReply none = FakePanelReply::error(500, "unexpected");
        QTest::newRow("code sent") << "pw" << accepted << status(true) << 2 << "phoneLoginCodeSent"
                                   << "";
        QTest::newRow("empty password still sent")
            << "" << accepted << status(true) << 2 << "phoneLoginCodeSent"
            << "";
        QTest::newRow("code status false") << "pw" << accepted << status(false) << 2 << "phoneLoginCodeFailed"
                                           << "Failed to send code";
        QTest::newRow("code refused")
            << "pw" << accepted << status(false, "Limit reached") << 2 << "phoneLoginCodeFailed"
            << "Limit reached";
        // A connection lost in the second step is reported through loginFailed with the fixed
        // text, while a refusal of the code in the rows above goes through phoneLoginCodeFailed.
        QTest::newRow("code request dropped")
            << "pw" << accepted << FakePanelReply::drop() << 2 << "loginFailed"
            << "Unable to connect to server";
        // This msg is passed on as it is. Other refusals of the password check, whether by msg or
        // by status, are replaced by one common text.
        QTest::newRow("named refusal kept")
            << "pw" << FakePanelReply::envelope("User NOT EXIST") << none << 1 << "loginFailed"
            << "User NOT EXIST";
        QTest::newRow("other refusal")
            << "pw" << FakePanelReply::envelope("wrong") << none << 1 << "loginFailed"
            << "Invalid phone number or password";
        QTest::newRow("empty refusal") << "pw" << FakePanelReply::envelope("") << none << 1 << "loginFailed"
                                       << "Invalid phone number or password";
        QTest::newRow("check 403") << "pw" << FakePanelReply::error(403, "no") << none << 1 << "loginFailed"
                                   << "Invalid phone number or password";
    }
    void requestPhoneLoginCode() {
        QFETCH(QString, password);
        QFETCH(FakePanelReply, checkReply);
        QFETCH(FakePanelReply, codeReply);
        QFETCH(int, requests);
        QFETCH(QString, signal);
        QFETCH(QString, error);
        // The sign-in endpoint answers the password check, the SMS endpoint the code request; both
        // replies are set before the call, which runs through both steps before it returns.
        panel->setReply("POST", QStringLiteral("/v1/auth/login/telephone"), checkReply);
        panel->setReply("POST", QStringLiteral("/v1/common/send_sms_code"), codeReply);

        auth->requestPhoneLoginCode(kPhone, password);

        QList<FakePanelRequest> sent = panel->requests();
        // Qt may send a request once more when the connection closes without a reply.
        if (codeReply.dropConnection && sent.size() == 3)
            sent.removeLast();
        QCOMPARE(sent.size(), requests);
        QCOMPARE(sent[0].json(), (QJsonObject{{"telephone", kPhone},
                                              {"telephone_area_code", "86"},
                                              {"identifier", kPhone},
                                              {"password", password}}));
        QCOMPARE(sent[0].header("Login-Type"), QByteArray("mobile"));
        if (requests > 1) {
            // The code request looks the same as when it is sent on its own: type 2 and no session
            // headers, although the password check just before had them.
            QCOMPARE(sent[1].json(),
                     (QJsonObject{{"telephone", kPhone}, {"telephone_area_code", "86"}, {"type", 2}}));
            QVERIFY(!hasSessionHeaders(sent[1]));
        }
        // Both requests share one loading period. A second pair of loading signals would mean that
        // the handler was free between the two steps and another call could have slipped in.
        QCOMPARE(recorder->names(), (QStringList{"isLoadingChanged", "isLoadingChanged", signal}));
        QCOMPARE(recorder->arguments(signal.toLatin1()).value(0).toString(), error);
        // The password check is answered with a valid token, but it must not be used: without the
        // code there is no session, and nothing is stored.
        QVERIFY(!auth->isLoggedIn());
        settleKeychain();
        QVERIFY(store->entries.isEmpty());
    }

    // The cached column has three outcomes: true, false, or an invalid QVariant for "nothing
    // saved". A readable answer is saved even if it only says no; a failed or unreadable one is
    // not saved, so that a later run asks again.
    void registrationMethods_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QVariant>("cached");
        const auto config = [](const QJsonValue& mobile) {
            return FakePanelReply::success(QJsonObject{{"auth", QJsonObject{{"mobile", mobile}}}});
        };
        QTest::newRow("enabled") << config(QJsonObject{{"enable", true}}) << true << QVariant(true);
        QTest::newRow("no mobile part") << FakePanelReply::success(QJsonObject()) << false << QVariant(false);
        QTest::newRow("enable as text")
            << config(QJsonObject{{"enable", "true"}}) << false << QVariant(false);
        QTest::newRow("other case msg")
            << FakePanelReply::envelope("Success", QJsonObject{}) << false << QVariant();
        QTest::newRow("not json") << FakePanelReply::raw("<html/>") << false << QVariant();
        QTest::newRow("unreachable") << FakePanelReply::drop() << false << QVariant();
    }
    void registrationMethods() {
        QFETCH(FakePanelReply, reply);
        QFETCH(bool, enabled);
        QFETCH(QVariant, cached);
        panel->setReply("GET", QStringLiteral("/v1/common/site/config"), reply);

        // Three calls, two before the answer and one after it, must lead to one question and one
        // signal. The short wait afterwards gives a surplus request or signal time to show up.
        auth->ensureRegistrationMethodsLoaded();
        auth->ensureRegistrationMethodsLoaded();
        QVERIFY(recorder->waitFor("registrationMethodsChanged"));
        auth->ensureRegistrationMethodsLoaded();
        QTest::qWait(20);

        QCOMPARE(recorder->names(), names({"registrationMethodsChanged"}));
        // Qt may send a request once more when the connection closes without a reply.
        const int sent = panel->requestCount();
        QCOMPARE(sent, reply.dropConnection ? sent : 1);
        // For replies that arrive, the line above demands exactly one request. For a dropped
        // connection one or two are accepted.
        QVERIFY(sent >= 1 && sent <= 2);
        QVERIFY(!panel->lastRequest().hasHeader("Authorization"));
        QVERIFY(!hasSessionHeaders(panel->lastRequest()));
        // A failed question counts as loaded too, with phone registration off, so a view waiting
        // for the answer is not held up for good.
        QVERIFY(auth->registrationMethodsLoaded());
        QCOMPARE(auth->phoneRegistrationEnabled(), enabled);
        SettingsFile& settings = AppSettings::create();
        const QVariant stored =
            settings.value(QStringLiteral("RegistrationMethods/phoneRegistrationEnabled"));
        QCOMPARE(stored.isValid(), cached.isValid());
        if (cached.isValid())
            QCOMPARE(stored.toBool(), cached.toBool());

        // A later run takes the cached answer without asking or signalling.
        AuthHandler next;
        SignalRecorder nextRecorder(&next);
        // Checked before anything is asked: the cached answer is read while the handler is
        // constructed.
        QCOMPARE(next.registrationMethodsLoaded(), cached.isValid());
        next.ensureRegistrationMethodsLoaded();
        QTest::qWait(20);
        // The count from before must stand still if there was a cached answer. Otherwise the new
        // handler has to ask for itself, which adds a request.
        if (cached.isValid())
            QCOMPARE(panel->requestCount(), sent);
        else
            QVERIFY(panel->waitForRequestCount(sent + 1));
        QCOMPARE(next.phoneRegistrationEnabled(), cached.toBool());
    }

    // The signal list is the complete expected record, so a row also proves which signals stay
    // away. The panel counts money in hundredths: 1250 becomes a balance of 12.5.
    void userInfo_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<double>("balance");
        QTest::addColumn<QString>("referCode");
        QTest::newRow("values") << FakePanelReply::success(QJsonObject{
                                       {"balance", 1250}, {"gift_amount", 300}, {"refer_code", "AB12"}})
                                << names({"userBalanceChanged", "userGiftAmountChanged",
                                          "userReferCodeChanged"})
                                << 12.5 << "AB12";
        // What the panel sent cannot be read: a failed load, not a refusal and not a zero.
        QTest::newRow("no data") << FakePanelReply::envelope("success") << names({"tokenValidationFailed"}) << 0.0
                                 << "";
        // A balance sent as the text "1250" is not converted. The load fails, and the balance
        // keeps its starting value of 0.
        QTest::newRow("wrong types") << FakePanelReply::success(
                                            QJsonObject{{"balance", "1250"}, {"refer_code", 12}})
                                     << names({"tokenValidationFailed"}) << 0.0 << "";
        QTest::newRow("data is an array")
            << FakePanelReply::success(QJsonArray{1, 2}) << names({"tokenValidationFailed"}) << 0.0 << "";
        QTest::newRow("server error")
            << FakePanelReply::raw("oops", 500) << names({"tokenValidationFailed"}) << 0.0 << "";
    }
    void userInfo() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QStringList, signalNames);
        QFETCH(double, balance);
        QFETCH(QString, referCode);
        signInByEmail();
        panel->setReply("GET", QStringLiteral("/v1/public/user/info"), reply);

        // Returns before the answer is there, unlike the account calls, hence the waits that
        // follow.
        auth->refreshUserInfo();
        QVERIFY(panel->waitForRequestCount(1));
        if (signalNames.isEmpty())
            QTest::qWait(100);
        else
            QVERIFY(recorder->waitFor(signalNames.last().toLatin1()));

        // The wait above ends with the last expected signal, so the whole sequence can be compared
        // now, order included.
        QCOMPARE(recorder->names(), signalNames);
        QCOMPARE(auth->userBalance(), balance);
        QCOMPARE(auth->userReferCode(), referCode);
        // A failed load does not end the session, not even after a server error.
        QVERIFY(auth->isLoggedIn());
        const FakePanelRequest request = panel->lastRequest();
        // The header holds the bare token, without a scheme word in front of it.
        QCOMPARE(request.header("Authorization"), auth->authToken().toUtf8());
        QVERIFY(!hasSessionHeaders(request));

        // The same values again change nothing. A refresh while the first reply is still being read
        // is dropped, so ask again until the second request is out.
        recorder->clear();
        // The comma expression asks again on each poll and yields false, so polling goes on until
        // the request count reaches 2.
        QTRY_VERIFY_WITH_TIMEOUT(panel->requestCount() >= 2 || (auth->refreshUserInfo(), false), 10000);
        QTest::qWait(100);
        // Value signals are sent on change only: the same 12.5 a second time must not be
        // signalled.
        QCOMPARE(recorder->names().contains("userBalanceChanged"), false);
    }

    // Two rules in one test: refreshes for the same token share one request, and a reply counts
    // only for the token it was asked with. The delay of 150 ms keeps the first request open while
    // the token is replaced.
    void oneRequestPerTokenAndStaleRepliesDropped() {
        signInByEmail();
        const QString first = auth->authToken();
        const FakePanelReply values =
            FakePanelReply::success(QJsonObject{{"balance", 500}, {"refer_code", "OLD"}}).withDelay(150);
        panel->setReply("GET", QStringLiteral("/v1/public/user/info"), values);
        auth->refreshUserInfo();
        // The second refresh must not send anything, which the total of 2 requests further down
        // confirms.
        auth->refreshUserInfo();
        QVERIFY(panel->waitForRequestCount(1));

        // A new token while the first request runs: its reply no longer counts, and the new token gets
        // its own request.
        panel->setReply("POST", QStringLiteral("/v1/auth/login"), tokenReply(jwt(now() + 7200)));
        // The refused token is handed over and the handler signs in again with the stored
        // password. The new expiry, 7200 instead of 3600 seconds ahead, makes the new token differ
        // from the first.
        QVERIFY(auth->recoverFromAuthFailure(first));
        panel->setReply(
            "GET", QStringLiteral("/v1/public/user/info"),
            FakePanelReply::success(QJsonObject{{"balance", 900}, {"refer_code", "NEW"}}).withDelay(150));
        auth->refreshUserInfo();
        // If the late first reply were accepted, the refer code would read "OLD" and the balance
        // 5. The extra wait after this line leaves time for such a reply to do damage.
        QTRY_COMPARE_WITH_TIMEOUT(auth->userReferCode(), QStringLiteral("NEW"), waitMs(10000));
        QTest::qWait(100);

        const auto infos = panel->requests("GET", QStringLiteral("/v1/public/user/info"));
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos[0].header("Authorization"), first.toUtf8());
        QCOMPARE(infos[1].header("Authorization"), auth->authToken().toUtf8());
        QCOMPARE(auth->userReferCode(), QStringLiteral("NEW"));
        QCOMPARE(auth->userBalance(), 9.0);

        // After signing out, a late reply has no effect.
        auth->refreshUserInfo();
        // The refresh is still open here. The 300 ms wait below is longer than the reply's delay
        // of 150 ms, so the reply falls into the signed-out state.
        auth->logout();
        recorder->clear();
        QTest::qWait(300);
        QVERIFY(recorder->names().isEmpty());
        QCOMPARE(auth->userBalance(), 0.0);
    }

    // The token is renewed while the user information is asked for: that answer says nothing of the new
    // session, and the information is asked for again with the new token.
    void userInfoAskedAgainAfterARenewal() {
        signInByEmail();
        const QString first = auth->authToken();
        const QString info = QStringLiteral("/v1/public/user/info");
        panel->setReply("GET", info, FakePanelReply::success(QJsonObject{{"balance", 900}, {"refer_code", "NEW"}}));
        // Holds just the next user information request; the one that follows the renewal is
        // answered directly.
        panel->holdNext("GET", info);
        auth->refreshUserInfo();
        // Waiting for the held request makes sure that it left with the old token before the
        // renewal starts.
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        panel->setReply("POST", QStringLiteral("/v1/auth/login"), tokenReply(jwt(now() + 7200)));
        QVERIFY(auth->recoverFromAuthFailure(first));
        panel->releaseHeld();

        // The test does not call refreshUserInfo() a second time: the handler has to repeat the
        // question by itself.
        QTRY_VERIFY_WITH_TIMEOUT(auth->hasUserInfo() && !auth->userInfoLoading(), waitMs(10000));
        const auto infos = panel->requests("GET", info);
        // Both replies carry the same values, so the values alone prove nothing. The second
        // request and its new token do.
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos[1].header("Authorization"), auth->authToken().toUtf8());
        QCOMPARE(auth->userReferCode(), QStringLiteral("NEW"));
    }

    void refusedTokenRenewsOrEndsTheSession_data() {
        QTest::addColumn<FakePanelReply>("infoReply");
        QTest::addColumn<FakePanelReply>("renewReply");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("signalNames");
        const FakePanelReply renewed = tokenReply(jwt(now() + 7200));
        // The end of a session in order: the sign-in state and the account values are cleared
        // first, and sessionExpired comes last, when listeners can already read the signed-out
        // state.
        const QStringList ended = names({"isLoggedInChanged", "userEmailChanged", "userBalanceChanged",
                                         "userGiftAmountChanged", "userReferCodeChanged", "sessionExpired"});
        QTest::newRow("msg refused, renewal refused")
            << FakePanelReply::envelope("invalid access") << FakePanelReply::envelope("wrong password")
            << false << ended;
        QTest::newRow("401, renewal 401") << FakePanelReply::error(401, "invalid access")
                                          << FakePanelReply::error(401, "no") << false << ended;
        // A successful renewal stays invisible: no signal at all is expected.
        QTest::newRow("401, renewal accepted")
            << FakePanelReply::error(401, "invalid access") << renewed << true << QStringList();
        // A panel that cannot be reached has not refused the password, so the session stays and
        // only the failed load is reported.
        QTest::newRow("401, panel gone on renewal")
            << FakePanelReply::error(401, "invalid access") << FakePanelReply::drop() << true
            << names({"tokenValidationFailed"});
    }
    void refusedTokenRenewsOrEndsTheSession() {
        QFETCH(FakePanelReply, infoReply);
        QFETCH(FakePanelReply, renewReply);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, signalNames);
        signInByEmail();
        const QString first = auth->authToken();
        // The queued reply answers the first question, the standing one below answers the repeat.
        // The repeat's empty data object changes no value and so causes no value signal.
        panel->enqueueReply("GET", QStringLiteral("/v1/public/user/info"), infoReply);
        panel->setReply("GET", QStringLiteral("/v1/public/user/info"),
                        FakePanelReply::success(QJsonObject{}));
        panel->setReply("POST", QStringLiteral("/v1/auth/login"), renewReply);

        auth->refreshUserInfo();
        // Two rows stay signed in. The one with an empty signal list is the accepted renewal, and
        // only there is the information asked for twice.
        const bool renewedOk = signedIn && signalNames.isEmpty();
        // An empty list matches at once, so in the row with the accepted renewal the real waiting
        // is done by the request count below. The list is compared again after the short pause to
        // catch late signals.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->names(), signalNames, waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(panel->requests("GET", QStringLiteral("/v1/public/user/info")).size(),
                     renewedOk ? 2 : 1, waitMs(10000));
        QTest::qWait(50);

        QCOMPARE(recorder->names(), signalNames);
        QCOMPARE(auth->isLoggedIn(), signedIn);
        // Settings and stored credentials must follow the session together: both kept, or both
        // gone.
        QCOMPARE(authGroupExists(), signedIn);
        settleKeychain();
        QCOMPARE(store->entries.isEmpty(), !signedIn);
        const auto infos = panel->requests("GET", QStringLiteral("/v1/public/user/info"));
        QCOMPARE(infos.size(), renewedOk ? 2 : 1);
        if (renewedOk)
            QVERIFY(infos[1].header("Authorization") != first.toUtf8());
    }

    // The panel accepts the password but keeps refusing the user information: the refresh renews and
    // repeats once, then stops instead of signing in again and again.
    void userInfoRenewsOncePerRefresh_data() {
        QTest::addColumn<FakePanelReply>("infoReply");
        QTest::newRow("refused by message") << FakePanelReply::envelope("Service busy");
        QTest::newRow("401") << FakePanelReply::error(401, "invalid access");
    }
    void userInfoRenewsOncePerRefresh() {
        QFETCH(FakePanelReply, infoReply);
        signInByEmail();
        const QString info = QStringLiteral("/v1/public/user/info");
        const QString login = QStringLiteral("/v1/auth/login");
        panel->setReply("GET", info, infoReply);
        int renewals = 0;
        // A handler instead of a fixed reply gives each renewal its own token: the count is added
        // to the expiry, 3601 seconds ahead for the first and 3602 for the second. The handler
        // therefore cannot mistake the new token for the refused one.
        panel->setHandler("POST", login, [&renewals](const FakePanelRequest&) {
            return tokenReply(jwt(now() + 3600 + ++renewals));
        });

        auth->refreshUserInfo();
        // One refresh makes three requests: the question, the renewal and the repeated question.
        // The wait after it would reveal a fourth.
        QVERIFY(panel->waitForRequestCount(3));
        QTest::qWait(300);

        QCOMPARE(panel->requests("POST", login).size(), 1);
        QCOMPARE(panel->requests("GET", info).size(), 2);
        QVERIFY(auth->isLoggedIn());
        // The second refusal ends the refresh without any recorded signal, and the session
        // remains. userInfoStateChanged is left out of the recorder and is tested on its own.
        QVERIFY(recorder->names().isEmpty());

        // The next refresh may renew once more (asked again while the first one is still finishing).
        QTRY_VERIFY_WITH_TIMEOUT(panel->requestCount() >= 4 || (auth->refreshUserInfo(), false), 10000);
        // Two refreshes of three requests each make six, split below into 2 renewals and 4
        // questions.
        QVERIFY(panel->waitForRequestCount(6));
        QTest::qWait(300);
        QCOMPARE(panel->requests("POST", login).size(), 2);
        QCOMPARE(panel->requests("GET", info).size(), 4);
    }

    // While the user information is asked for and until it is answered, nothing of it is known; a failed
    // load says so until the next answer, and neither lives on into the next session.
    void userInfoState_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<bool>("answered");
        const QJsonObject values{{"balance", 12500}, {"refer_code", "DEMO2026"}};
        QTest::newRow("answered") << FakePanelReply::success(values) << true;
        QTest::newRow("HTTP 500") << FakePanelReply::error(500, "boom") << false;
        QTest::newRow("error msg") << FakePanelReply::envelope("Service busy") << false;
        QTest::newRow("HTML with 200") << FakePanelReply::raw("<html><body>oops</body></html>", 200, "text/html")
                                       << false;
        QTest::newRow("connection reset") << FakePanelReply::drop() << false;
    }
    // Follows three flags through one session: loading, failed and known. Loading and failed
    // exclude each other, but failed and known can both be true once a refresh fails after an
    // earlier answer.
    void userInfoState() {
        QFETCH(FakePanelReply, reply);
        QFETCH(bool, answered);
        const QString info = QStringLiteral("/v1/public/user/info");
        // The same values as in the accepted row, needed again here because each row later goes
        // through a successful refresh.
        const QJsonObject values{{"balance", 12500}, {"refer_code", "DEMO2026"}};
        signInByEmail();
        // A refused reply renews the session once and asks again.
        panel->setReply("POST", QStringLiteral("/v1/auth/login"), tokenReply(jwt(now() + 7200)));
        panel->setReply("GET", info, reply);
        panel->holdNext("GET", info);
        // The shared recorder leaves this signal out, so it gets a spy of its own.
        QSignalSpy changes(auth.get(), &AuthHandler::userInfoStateChanged);
        QVERIFY(!auth->userInfoLoading() && !auth->userInfoFailed() && !auth->hasUserInfo());

        auth->refreshUserInfo();
        // With the request held, the time between question and answer can be examined for as long
        // as needed.
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        QVERIFY(auth->userInfoLoading());
        QVERIFY(!auth->hasUserInfo() && !auth->userInfoFailed());
        QCOMPARE(changes.count(), 1);
        panel->releaseHeld();
        // Loading covers the whole refresh, including the renewal and the repeated question after
        // a refusal, so its end is the point at which the outcome is final.
        QTRY_VERIFY_WITH_TIMEOUT(!auth->userInfoLoading(), waitMs(10000));
        QCOMPARE(auth->hasUserInfo(), answered);
        QCOMPARE(auth->userInfoFailed(), !answered);
        // 12500 hundredths are 125. After a failed first load the balance is 0, and only
        // hasUserInfo() tells that this is no real balance.
        QCOMPARE(auth->userBalance(), answered ? 125.0 : 0.0);
        QVERIFY(auth->isLoggedIn());

        // The next answer ends a failure; a refresh that fails keeps what was known.
        panel->setReply("GET", info, FakePanelReply::success(values));
        auth->refreshUserInfo();
        QTRY_VERIFY_WITH_TIMEOUT(auth->hasUserInfo() && !auth->userInfoLoading(), waitMs(10000));
        QVERIFY(!auth->userInfoFailed());
        panel->setReply("GET", info, FakePanelReply::error(500, "boom"));
        auth->refreshUserInfo();
        QTRY_VERIFY_WITH_TIMEOUT(auth->userInfoFailed() && !auth->userInfoLoading(), waitMs(10000));
        // The failure is reported next to the old values: the balance of 125 stays readable.
        QVERIFY(auth->hasUserInfo());
        QCOMPARE(auth->userBalance(), 125.0);

        changes.clear();
        auth->logout();
        QVERIFY(!auth->userInfoLoading() && !auth->userInfoFailed() && !auth->hasUserInfo());
        // Signing out clears the flags with one signal, not one for each of them.
        QCOMPARE(changes.count(), 1);
    }

    void expiredTokenWithUnreachablePanelAsksNothing() {
        // The token expired five seconds ago, yet the sign-in itself is accepted; the expiry
        // matters when the token is about to be used.
        signInByEmail(jwt(now() - 5));
        // The queued sign-in reply has been used up, so the renewal attempt falls through to this
        // handler and loses its connection.
        panel->setFallbackHandler([](const FakePanelRequest&) { return FakePanelReply::drop(); });
        auth->refreshUserInfo();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->names(), names({"tokenValidationFailed"}), 10000);
        // An expired token is not sent to the panel at all. The renewal comes first, and if it
        // cannot get through, the question is not asked and the session is kept.
        QCOMPARE(panel->requests("GET", QStringLiteral("/v1/public/user/info")).size(), 0);
        QVERIFY(auth->isLoggedIn());
    }

    // A refusal leads to one renewal, whether it comes as a msg or as a status. A server error
    // says nothing about the token, so it gives false without a renewal.
    void validateToken_data() {
        QTest::addColumn<FakePanelReply>("infoReply");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("renewals");
        QTest::newRow("accepted") << FakePanelReply::success(QJsonObject{{"balance", 100}}) << true << 0;
        QTest::newRow("refused, renewed") << FakePanelReply::envelope("invalid access") << true << 1;
        QTest::newRow("403, renewed") << FakePanelReply::error(403, "no") << true << 1;
        QTest::newRow("server error") << FakePanelReply::raw("x", 503) << false << 0;
    }
    void validateToken() {
        QFETCH(FakePanelReply, infoReply);
        QFETCH(bool, result);
        QFETCH(int, renewals);
        signInByEmail();
        // The reply is a standing one, so the question would be refused again after the renewal.
        // The true in those rows therefore comes from the accepted renewal, not from a second
        // question.
        panel->setReply("GET", QStringLiteral("/v1/public/user/info"), infoReply);
        panel->setReply("POST", QStringLiteral("/v1/auth/login"), tokenReply(jwt(now() + 7200)));
        QCOMPARE(auth->validateToken(), result);
        QCOMPARE(panel->requests("POST", QStringLiteral("/v1/auth/login")).size(), renewals);
        // Even a false result leaves the session in place; it means "not confirmed", not "signed
        // out".
        QVERIFY(auth->isLoggedIn());
    }

    // A second account call that arrives while one waits for the panel is refused at once.
    void callsDoNotInterleave_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("signal");
        QTest::newRow("login") << "login"
                               << "loginFailed";
        QTest::newRow("phone login") << "loginWithPhonePassword"
                                     << "loginFailed";
        QTest::newRow("phone code request") << "requestPhoneLoginCode"
                                            << "loginFailed";
        QTest::newRow("login code") << "sendPhoneLoginVerificationCode"
                                    << "phoneLoginCodeFailed";
        QTest::newRow("send code") << "sendVerificationCode"
                                   << "verificationCodeFailed";
        QTest::newRow("check code") << "verifyPhoneCode"
                                    << "codeVerificationFailed";
        QTest::newRow("register") << "registerAccount"
                                  << "registrationFailed";
        QTest::newRow("reset code") << "sendPasswordResetCode"
                                    << "passwordResetCodeFailed";
        QTest::newRow("reset check") << "verifyPasswordResetCode"
                                     << "passwordResetCodeVerificationFailed";
        QTest::newRow("reset") << "resetPhonePassword"
                               << "passwordResetFailed";
    }
    void callsDoNotInterleave() {
        QFETCH(QString, call);
        QFETCH(QString, signal);
        panel->setReply("POST", QStringLiteral("/v1/common/send_code"), status(true).withDelay(150));
        QStringList during;
        QList<int> statesDuring;
        // The timer must be armed before the first call, which does not return while it waits. It
        // fires after 30 ms within that wait, well before the reply at 150 ms.
        QTimer::singleShot(30, this, [&] {
            // Drops the signals of the first call's start, so that during holds only what the
            // second call causes.
            recorder->clear();
            const auto regBefore = auth->registrationState();
            const auto resetBefore = auth->passwordResetState();
            if (call == QLatin1String("login"))
                auth->login(kEmail, "pw");
            else if (call == QLatin1String("loginWithPhonePassword"))
                auth->loginWithPhonePassword(kPhone, "pw");
            else if (call == QLatin1String("requestPhoneLoginCode"))
                auth->requestPhoneLoginCode(kPhone, "pw");
            else if (call == QLatin1String("registerAccount"))
                auth->registerAccount(kEmail, "pw");
            else if (call == QLatin1String("resetPhonePassword"))
                auth->resetPhonePassword(kPhone, "pw");
            else
                runCodeCall(call, call.contains("Phone") ? kPhone : kEmail, "1");
            // Copied while the first call is still waiting; its closing signals are added to the
            // recorder later.
            during = recorder->names();
            // Each comparison gives 1 if the state was left alone. The refused call must not move
            // either flow, including the one the first call is in.
            statesDuring = {int(regBefore == auth->registrationState()),
                            int(resetBefore == auth->passwordResetState())};
        });

        auth->sendVerificationCode(kEmail);

        // Only the failure signal is allowed. A loading signal here would announce the end of a
        // wait that still belongs to the first call.
        QCOMPARE(during, QStringList{signal});
        QCOMPARE(recorder->arguments(signal.toLatin1()).value(0).toString(),
                 QStringLiteral("Another request is in progress"));
        QCOMPARE(statesDuring, (QList<int>{1, 1}));
        // The refused call did not reach the panel, and the first call went on to its normal end,
        // CodeSent.
        QCOMPARE(panel->requestCount(), 1);
        QCOMPARE(auth->registrationState(), AuthHandler::RegistrationState::CodeSent);
        QVERIFY(!auth->isLoading());
        // Once the first call is done, the next one runs.
        panel->setReply("POST", QStringLiteral("/v1/common/send_code"), status(true));
        auth->sendVerificationCode(kEmail);
        // The refusal must leave no lock behind, so the next call goes out as the second request.
        QCOMPARE(panel->requestCount(), 2);
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the timers and the waiting calls
// need. The include after it brings in the meta-object code that a Q_OBJECT class defined in a
// .cpp file requires.
QTEST_GUILESS_MAIN(AuthFlowsTest)
#include "tst_authflows.moc"
