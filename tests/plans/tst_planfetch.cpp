// The plan-list fetch with its configuration downloads, and the free-plan claim, against the fake panel.
#include "authHandler.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "panelseam.h"
#include "planRules.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "subscribeHandler.h"
#include "subscription.h"
#include "utils.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace PlanRules;

using ReplyList = QList<FakePanelReply>;
using DownloadReplies = QMap<QString, FakePanelReply>; // by plan token
// QFETCH and addColumn carry their values in a QVariant, so both types have to be declared to the
// meta-type system. The DownloadReplies alias also keeps the comma of its QMap template out of the
// macro argument. ReplyList needs no declaration, because Qt handles a QList of a declared type by
// itself.
Q_DECLARE_METATYPE(FakePanelReply)
Q_DECLARE_METATYPE(DownloadReplies)

namespace {

// The fake panel picks its replies by method and path, so these paths must match what the handler
// requests. Plan list and configuration are fetched with GET, claim and login with POST.
const QString kPlanList = QStringLiteral("/v1/public/user/subscribe");
const QString kConfig = QStringLiteral("/api/subscribe");
const QString kClaim = QStringLiteral("/v1/public/subscribe/claim_free");
const QString kLogin = QStringLiteral("/v1/auth/login");
// Two different session tokens let a test read from the Authorization header whether a request was
// sent before or after a renewal or a second sign-in.
const QString kSession = QStringLiteral("session-1");
const QString kRenewed = QStringLiteral("session-2");

// The tests compare these texts literally with the argument of fetchFailed or
// freeSubscriptionClaimFailed, so a changed wording in the handlers has to be changed here too.
const QString kNotLoggedIn = QStringLiteral("Not logged in");
const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");
const QString kConfigFailed = QStringLiteral("Failed to fetch subscription config");
const QString kFetchFailed = QStringLiteral("Failed to fetch subscriptions");

// A usable plan; the name decides the tier.
QJsonObject plan(const QString& token, const QString& name = QStringLiteral("Pro"), int status = 1) {
    // The object carries no expiry and no traffic fields; a test that needs them inserts them
    // afterwards. The default status 1 is accepted, while the table of fetchOutcome expects a plan
    // with status 3 to be dropped.
    return QJsonObject{{"token", token}, {"status", status}, {"subscribe", QJsonObject{{"name", name}}}};
}

// Differs from a usable plan only in expire_time, so when the fetch drops it, the expiry alone is
// the reason.
QJsonObject expiredPlan(const QString& token) {
    QJsonObject object = plan(token);
    object.insert("expire_time", 1000);
    return object;
}

// Wraps the plans as the success data {"list": [...]}. The array is passed on unchecked, which
// lets the tables put numbers, texts and nulls between the plans.
FakePanelReply planList(const QJsonArray& plans) {
    return FakePanelReply::success(QJsonObject{{"list", plans}});
}

// A subscription body: Base64 of one share link per tag.
QByteArray nodesBody(const QStringList& tags) {
    QStringList lines;
    for (const QString& tag : tags)
        lines.append(QStringLiteral("vless://id-%1@127.0.0.1:443?security=none#%1").arg(tag));
    return lines.join(u'\n').toUtf8().toBase64();
}

// The default node tag is derived from the plan token, so the tags found in the store show which
// plan's download was stored under a URL: "vip" gives "US-vip".
QString tagOf(const QString& token) {
    return QStringLiteral("US-%1").arg(token);
}

// The URL is the name under which the store and the database keep a plan's nodes, and the settings
// keys for tier and route choice are derived from it. Using the application's own function keeps
// the tests on the same keys as the handler.
QString urlOf(const QString& token) {
    return subscriptionConfigUrlForToken(token);
}

// Keeps the order of the items, so comparing the result checks the display order as well as the
// set of plans.
QStringList tokensOf(const std::vector<API::UserSubscribeItem>& items) {
    QStringList tokens;
    for (const API::UserSubscribeItem& item : items)
        tokens.append(item.token);
    return tokens;
}

// The plan tokens whose tier is cached, sorted.
QStringList cachedTierTokens(const QStringList& candidates) {
    // Works from candidate tokens to keys: each candidate's settings key is computed and taken out
    // of the set of keys found. remove() returns true only for a key that was present, so a token
    // is listed exactly when its tier is cached.
    SettingsFile& settings = AppSettings::create();
    QSet<QString> keys;
    for (const QString& key : settings.allKeys())
        if (key.startsWith(TierKeyPrefix))
            keys.insert(key);
    QStringList tokens;
    for (const QString& token : candidates)
        if (keys.remove(subscriptionTierSettingsKey(urlOf(token))))
            tokens.append(token);
    // Whatever is left belongs to no candidate. It is reported with a prefix instead of being
    // ignored, so an unexpected cached tier makes the comparison fail.
    for (const QString& key : std::as_const(keys))
        tokens.append(QStringLiteral("unknown:") + key);
    // Sorted because a QSet has no defined order; the expected lists in the tables are therefore
    // written alphabetically, not in display order.
    tokens.sort();
    return tokens;
}

// Returns whole keys rather than a count, so a test can tell a legacy key from the current key of
// the same plan.
QStringList keysWithPrefix(const QString& prefix) {
    QStringList keys;
    for (const QString& key : AppSettings::create().allKeys())
        if (key.startsWith(prefix))
            keys.append(key);
    keys.sort();
    return keys;
}

void setSetting(const QString& key, const QVariant& value) {
    SettingsFile& settings = AppSettings::create();
    settings.setValue(key, value);
}

// Asks the store object, not the database. The store already answers true while the write to disk
// is still waiting, as plansShownBeforeTheirWrite shows; use storedRow to check what was written.
bool stored(const QString& token) {
    return SubscriptionHandler::getInstance()->hasSubscription(urlOf(token));
}

// The configuration the database holds for the plan; empty when it holds no row.
QString storedRow(const QString& token) {
    // Pending writes are settled first, otherwise the query could run before the row it looks for
    // is written. The query then runs through onDiskWriter, because a Qt database connection
    // belongs to the thread that opened it. The URL is computed here and captured by value, so the
    // lambda refers to nothing on this stack.
    settleDisk();
    return onDiskWriter([url = urlOf(token)] {
        QSqlQuery query(QSqlDatabase::database());
        query.prepare(QStringLiteral("SELECT content FROM subscriptions WHERE name = :name"));
        query.bindValue(QStringLiteral(":name"), url);
        // next() is reached only after a successful exec(). A failed query gives the same empty
        // string as a missing row, so an empty result alone does not tell the two apart.
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    });
}

} // namespace

// Each test scripts the panel's replies, drives the handler and compares three things: the signals
// in the order they were emitted, the handler's state, and the requests the panel received. Qt
// Test runs init and cleanup around every data row, so panel, seam, handler and recorder are new
// for each row, while the AuthHandler, the subscription store and the application settings are
// shared by the whole run.
class PlanFetchTest : public QObject {
    Q_OBJECT

private:
    // The seam is built from the panel and the recorder from the handler, so each depends on one
    // declared before it. cleanup takes them down by hand, because the sign-out has to happen
    // between two of the steps.
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<SubscribeHandler> handler;
    std::unique_ptr<SignalRecorder> recorder;
    // The process-wide instance, not owned here. Its session outlives a row, which is why every
    // init signs in and every cleanup signs out.
    AuthHandler* auth = nullptr;

    // Downloads answer from `replies` by token, anything else with one node named after the token.
    void serveDownloads(const DownloadReplies& replies = {}) {
        // The map is captured by value, since the handler runs long after a temporary argument is
        // gone. A later call replaces the handler for requests still to come; a reply that is
        // already held keeps its old content, which several tests rely on.
        panel->setHandler("GET", kConfig, [replies](const FakePanelRequest& request) {
            const QString token = request.queryItem(QStringLiteral("token"));
            if (replies.contains(token))
                return replies.value(token);
            // A plan without a scripted reply gets a valid body, so a test names only the
            // downloads that matter to it.
            return FakePanelReply::raw(nodesBody({tagOf(token)}));
        });
    }

    void signIn(const QString& token = kSession) {
        // The login reply is queued immediately before the login that uses it. login() returns its
        // result directly, so the session is in place when this helper returns and the next
        // request can carry it.
        panel->enqueueReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", token}}));
        QVERIFY(auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        QVERIFY(auth->isLoggedIn());
    }

    // Starts a fetch and waits until it has ended.
    void fetchAndWait() {
        // The return value says only that a fetch is running; the outcome comes by signal. Callers
        // compare nodesFetched or fetchFailed directly after this helper, so the handler must have
        // emitted them by the time isLoading is seen to be false.
        QVERIFY(handler->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(!handler->isLoading(), 10000);
    }

    QList<FakePanelRequest> planListRequests() const { return panel->requests("GET", kPlanList); }

private slots:
    // The credential store is replaced before the AuthHandler is first obtained here, so the
    // logins of the tests work with the in-memory one. If the plan store cannot be loaded, the
    // failed QVERIFY makes Qt Test skip all the test functions.
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        QVERIFY(loadPlanStore());
        auth = AuthHandler::getInstance();
    }

    void init() {
        // The settings outlive a row and would carry cached tiers and route choices into the next
        // one. The subscription store is not emptied here, so a test that expects a plan not to be
        // stored has to use a token that no earlier row has stored.
        AppSettings::create().clear();
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        // The seam has to be in place before the sign-in below, which already needs the fake panel
        // to answer it.
        seam = std::make_unique<PanelSeam>(*panel);
        handler = std::make_unique<SubscribeHandler>(nullptr);
        signIn();
        serveDownloads();
        // Forgets the login request made above, so a test that counts logins sees only session
        // renewals. The recorder is created last for a similar reason: it starts with no signals
        // from the setup.
        panel->clearRequests();
        recorder = std::make_unique<SignalRecorder>(handler.get());
    }

    void cleanup() {
        // The recorder goes before the handler it listens to. The sign-out comes while the handler
        // still exists, so a fetch left running by a failed test is ended by it. Seam and panel go
        // last, when nothing sends requests to them any more.
        recorder.reset();
        auth->logout();
        handler.reset();
        seam.reset();
        panel.reset();
    }

    // Each row's fetch follows a successful fetch of the one plan "old".
    void fetchOutcome_data() {
        // An empty error stands for success. It also decides whether planListFailed is expected,
        // so a failing row must always name its message.
        QTest::addColumn<FakePanelReply>("listReply");
        QTest::addColumn<DownloadReplies>("downloads");
        QTest::addColumn<QStringList>("signalNames");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("plans");
        QTest::addColumn<QStringList>("cachedTiers");

        // The first isLoadingChanged marks the start and the second the end. The plans change
        // while loading is still on, and the final signal comes after loading is off, so a
        // receiver of nodesFetched finds the new plans in place and the handler idle.
        const QStringList success = {"isLoadingChanged", "subscriptionsChanged", "isLoadingChanged",
                                     "nodesFetched"};
        // A failed download fails the fetch as a failed list does: the plans on show stay.
        const QStringList failure = {"isLoadingChanged", "planListFailedChanged", "isLoadingChanged",
                                     "fetchFailed"};
        // Used for two columns of every failing row: the plan still on show and the tier still
        // cached, both left by the fetch that came before.
        const QStringList old = {"old"};

        // The reply order is trial, free, vip, and the plans are shown as vip, trial, free. The
        // last column holds the same tokens alphabetically, as cachedTierTokens returns them.
        QTest::newRow("three plans in display order")
            << planList({plan("trial", "Trial"), plan("free", "Free"), plan("vip")}) << DownloadReplies{}
            << success << "" << QStringList{"vip", "trial", "free"} << QStringList{"free", "trial", "vip"};
        // Three reasons for dropping a plan meet here: expiry, status and an empty token. The rest
        // of the list still counts as a success. requestsOnTheWire has the case in which a plan
        // with an empty token is kept.
        QTest::newRow("unusable plans dropped")
            << planList({expiredPlan("gone"), plan("ok"), plan("bad-status", "Pro", 3), plan("", "Pro")})
            << DownloadReplies{} << success << "" << QStringList{"ok"} << QStringList{"ok"};
        QTest::newRow("nothing displayed") << planList({expiredPlan("gone")}) << DownloadReplies{} << success
                                           << "" << QStringList{} << QStringList{};
        // A missing or null list counts as an empty one. These rows succeed, so "old" leaves the
        // display and loses its cached tier, unlike after a failure.
        QTest::newRow("no list at all") << FakePanelReply::success() << DownloadReplies{} << success << ""
                                        << QStringList{} << QStringList{};
        QTest::newRow("null list") << FakePanelReply::success(QJsonObject{{"list", QJsonValue::Null}})
                                   << DownloadReplies{} << success << "" << QStringList{} << QStringList{};
        // A malformed list is a failed fetch: nothing is pruned.
        QTest::newRow("list of the wrong type")
            << FakePanelReply::success(QJsonObject{{"list", QJsonObject{{"token", "x"}}}})
            << DownloadReplies{} << failure << kFetchFailed << old << old;
        QTest::newRow("list as text") << FakePanelReply::success(QJsonObject{{"list", "none"}})
                                      << DownloadReplies{} << failure << kFetchFailed << old << old;
        QTest::newRow("data of the wrong type")
            << FakePanelReply::success(QJsonArray{plan("x")}) << DownloadReplies{} << failure
            << kFetchFailed << old << old;
        // A single entry that is not an object rejects the whole list, although "a" and "b" are
        // valid; showing only those two would prune everything that belongs to the plans around
        // the bad entry.
        QTest::newRow("non-object between plans") << planList({plan("a"), 42, plan("b")}) << DownloadReplies{}
                                                  << failure << kFetchFailed << old << old;
        QTest::newRow("only malformed items")
            << planList({"x", QJsonArray{}, QJsonValue::Null}) << DownloadReplies{} << failure
            << kFetchFailed << old << old;
        // The number 7 is not turned into the text "7". Unlike an empty token, which drops just
        // that plan, a token of another type fails the fetch.
        QTest::newRow("token of the wrong type")
            << planList({QJsonObject{{"token", 7}, {"status", 1}}}) << DownloadReplies{} << failure
            << kFetchFailed << old << old;

        // The fetch is all or nothing for the display: "a" and "c" download well, yet neither is
        // shown nor gets a cached tier, and the plans of the previous fetch stay.
        QTest::newRow("one download fails") << planList({plan("a"), plan("b"), plan("c")})
                                            << DownloadReplies{{"b", FakePanelReply::raw("oops", 500)}}
                                            << failure << kConfigFailed << old << old;
        // The percent sign is outside the Base64 alphabet, so nothing is left to read links from
        // even though the download itself succeeded.
        QTest::newRow("body decodes to nothing")
            << planList({plan("a"), plan("b")}) << DownloadReplies{{"b", FakePanelReply::raw("%%%%")}}
            << failure << kConfigFailed << old << old;
        // This body is proper Base64 and contains a link, but the link is refused. A download
        // counts as good only if at least one node comes out of it.
        QTest::newRow("body with only refused links")
            << planList({plan("a")})
            << DownloadReplies{{"a", FakePanelReply::raw(QByteArray("vmess://x@a:1#V").toBase64())}}
            << failure << kConfigFailed << old << old;
        QTest::newRow("empty body") << planList({plan("a")})
                                    << DownloadReplies{{"a", FakePanelReply::raw("")}} << failure
                                    << kConfigFailed << old << old;
        QTest::newRow("download connection dropped")
            << planList({plan("a")}) << DownloadReplies{{"a", FakePanelReply::drop()}} << failure
            << kConfigFailed << old << old;

        // A text from the panel reaches the user unchanged. An empty one, or a msg that is not a
        // text, is replaced by the general message in the two rows that follow.
        QTest::newRow("panel message") << FakePanelReply::envelope("Service busy") << DownloadReplies{}
                                       << failure << "Service busy" << old << old;
        QTest::newRow("empty message")
            << FakePanelReply::envelope("") << DownloadReplies{} << failure << kFetchFailed << old << old;
        // The data part holds a well-formed empty list, which would be a success on its own. The
        // msg decides first, so the list is not used and nothing is pruned.
        QTest::newRow("message of the wrong type")
            << FakePanelReply::json(QJsonObject{{"msg", 1}, {"data", QJsonObject{{"list", QJsonArray{}}}}})
            << DownloadReplies{} << failure << kFetchFailed << old << old;
        QTest::newRow("not JSON") << FakePanelReply::raw("<html>ok</html>") << DownloadReplies{}
                                  << failure << "Server error, please try again later" << old << old;
        QTest::newRow("JSON array") << FakePanelReply::json(QJsonArray{"success"}) << DownloadReplies{}
                                    << failure << "Server error, please try again later" << old << old;
        // The words "invalid access" do not trigger a renewal when they come with an HTTP 401; the
        // test expects no login here. In expiredSession the same words in an ordinary envelope do
        // renew the session.
        QTest::newRow("HTTP 401 without recovery")
            << FakePanelReply::error(401, "invalid access") << DownloadReplies{} << failure
            << kAuthExpired << old << old;
        QTest::newRow("HTTP 403") << FakePanelReply::error(403, "forbidden") << DownloadReplies{}
                                  << failure << kAuthExpired << old << old;
        // The text sent along with an HTTP error is not shown: "boom" appears nowhere, and the
        // user sees the general server message.
        QTest::newRow("HTTP 500") << FakePanelReply::error(500, "boom") << DownloadReplies{} << failure
                                  << "Server error, please try again later" << old << old;
        QTest::newRow("connection dropped") << FakePanelReply::drop() << DownloadReplies{} << failure
                                            << "Unable to connect to server" << old << old;
    }

    void fetchOutcome() {
        QFETCH(FakePanelReply, listReply);
        QFETCH(DownloadReplies, downloads);
        QFETCH(QString, error);

        // Sets up the state that the row's reply may or may not change: one plan on show, its tier
        // cached and its nodes stored. Recorder and request log are cleared afterwards, so the
        // checks see the second fetch alone.
        panel->enqueueReply("GET", kPlanList, planList({plan("old")}));
        fetchAndWait();
        QCOMPARE(tokensOf(handler->subscriptions()), QStringList{"old"});
        QVERIFY(handler->hasFetchedNodes());
        recorder->clear();
        panel->clearRequests();

        // A route choice for "old" is planted after the first fetch, so that pruning by the second
        // one becomes visible. Its value is never interpreted here; only its presence is checked.
        const QString oldChoice = selectionSettingsKey(urlOf("old"));
        setSetting(oldChoice, "US");

        panel->setReply("GET", kPlanList, listReply);
        serveDownloads(downloads);
        fetchAndWait();

        // QTEST compares with the named column of the current row. The exact list also catches a
        // signal that is emitted twice or in another order.
        QTEST(recorder->names(), "signalNames");
        if (!error.isEmpty())
            QCOMPARE(recorder->arguments("fetchFailed").value(0).toString(), error);
        QTEST(tokensOf(handler->subscriptions()), "plans");
        QCOMPARE(handler->subscriptionCount(), int(handler->subscriptions().size()));
        QVERIFY(handler->hasFetchedNodes());
        // hasFetchedNodes stays true even when the second fetch fails, because the first one
        // succeeded. planListFailed follows the latest outcome, so after a failure both are true
        // together.
        QCOMPARE(handler->planListFailed(), !error.isEmpty());
        QVERIFY(!handler->isLoading());
        QFETCH(QStringList, cachedTiers);
        // The list need not name every token in the table. If the tier of "bad-status" were cached
        // by mistake, it would come back as an "unknown:" entry and fail the comparison.
        QStringList candidates = {"old", "a", "b", "c", "ok", "gone", "vip", "trial", "free", "x"};
        QCOMPARE(cachedTierTokens(candidates), cachedTiers);
        // The route choice of "old" goes only with its cached tier; its stored nodes never go.
        QCOMPARE(AppSettings::create().contains(oldChoice), cachedTiers.contains("old"));
        QVERIFY(stored("old"));
        // No reply of this table renews the session.
        QCOMPARE(panel->requestCount("POST", kLogin), 0);
    }

    // A failed fetch is a state of its own: it lasts while a retry runs, until a fetch completes or the
    // signed-in state changes.
    void failureLastsUntilAFetchCompletes() {
        // A failure of the very first fetch must not look like an account without plans: the count
        // is 0 in both cases, and only planListFailed and hasFetchedNodes tell them apart.
        panel->enqueueReply("GET", kPlanList, FakePanelReply::error(500, "boom"));
        fetchAndWait();
        QVERIFY(handler->planListFailed());
        QVERIFY(!handler->hasFetchedNodes());
        QCOMPARE(handler->subscriptionCount(), 0);

        // The retry is checked twice, right after it starts and after it ends. The flag is still
        // set in between, so an error display need not vanish and return when the retry fails as
        // well.
        panel->setReply("GET", kPlanList, planList({plan("a")}));
        recorder->clear();
        QVERIFY(handler->fetchNodes());
        QVERIFY(handler->planListFailed());
        QVERIFY(recorder->waitFor("nodesFetched"));
        QVERIFY(!handler->planListFailed());
        // planListFailedChanged comes after subscriptionsChanged, so the new plans are already in
        // place when the failure is withdrawn.
        QCOMPARE(recorder->names(), QStringList({"isLoadingChanged", "subscriptionsChanged",
                                                 "planListFailedChanged", "isLoadingChanged", "nodesFetched"}));

        // The queued error is used once, ahead of the standing reply set above. This time a plan
        // is on show when the fetch fails, and it has to stay until the sign-out.
        panel->enqueueReply("GET", kPlanList, FakePanelReply::error(500, "boom"));
        fetchAndWait();
        QVERIFY(handler->planListFailed());
        QCOMPARE(tokensOf(handler->subscriptions()), QStringList{"a"});
        recorder->clear();
        auth->logout();
        QVERIFY(!handler->planListFailed());
        QCOMPARE(recorder->count("planListFailedChanged"), 1);
    }

    // The tier comes from the plan's name and is written to the settings as text: "Free" gives
    // "free", "Gift" gives "vip_trial" and "Pro" gives "vip". These strings are persisted, so
    // changing one leaves existing settings with the old spelling.
    void storedTiersAndNodes() {
        panel->setReply("GET", kPlanList,
                        planList({plan("t-free", "Free"), plan("t-trial", "Gift"), plan("t-vip")}));
        fetchAndWait();
        QCOMPARE(recorder->count("nodesFetched"), 1);
        const SettingsFile& settings = AppSettings::create();
        QCOMPARE(settings.value(subscriptionTierSettingsKey(urlOf("t-free"))).toString(), "free");
        QCOMPARE(settings.value(subscriptionTierSettingsKey(urlOf("t-trial"))).toString(), "vip_trial");
        QCOMPARE(settings.value(subscriptionTierSettingsKey(urlOf("t-vip"))).toString(), "vip");
        for (const QString& token : QStringList{"t-free", "t-trial", "t-vip"})
            QCOMPARE(SubscriptionHandler::getInstance()->getSubscription(urlOf(token)).tags,
                     QStringList{tagOf(token)});
        // Index 0 is the first plan in display order. node_count is 1 because the default body
        // holds one link, and with all three tiers present the current tier is "vip".
        QCOMPARE(handler->getSubscription(0).value("node_count"), QVariant(1));
        QCOMPARE(handler->currentTier(), QStringLiteral("vip"));
    }

    void requestsOnTheWire() {
        // The fallback plan (used up, paid, resettable) has no token and is still downloaded.
        QJsonObject usedUp = plan("");
        // With 100 of 100 used, nothing is left of the traffic. The second insert of "subscribe"
        // replaces the whole object made by plan(), so the name has to be given again next to the
        // replacement value.
        usedUp.insert("traffic", 100);
        usedUp.insert("download", 100);
        usedUp.insert("subscribe", QJsonObject{{"name", "Pro"}, {"replacement", 500}});
        panel->setReply("GET", kPlanList, planList({usedUp}));
        fetchAndWait();

        const QList<FakePanelRequest> lists = planListRequests();
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists[0].header("Authorization"), kSession.toUtf8());

        const QList<FakePanelRequest> downloads = panel->requests("GET", kConfig);
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(downloads[0].query, QStringLiteral("token="));
        QCOMPARE(downloads[0].header("User-Agent"), QByteArray("Tervo VPN/1.1.0 (windows)"));
        // The two requests identify themselves differently: the plan list carries the session in
        // the Authorization header, while a download carries the plan token in the query and must
        // not send the session along.
        QVERIFY(!downloads[0].hasHeader("Authorization"));
        QCOMPARE(recorder->count("nodesFetched"), 1);
        QCOMPARE(handler->subscriptionCount(), 1);
        // For a plan without a token the handler reports an empty URL, although its nodes are
        // stored under the configuration address ending in "?token=". Code that looks up the nodes
        // of such a plan cannot go by getSubscriptionUrl.
        QCOMPARE(handler->getSubscriptionUrl(0), QString());
        QVERIFY(SubscriptionHandler::getInstance()->hasSubscription(ApiEndpoints::Subscribe::Config +
                                                                    QStringLiteral("?token=")));
    }

    // The downloads are in flight together; a fast failure waits for the slow plan before it is reported.
    // What was read is stored all the same, in one write once the last download has ended.
    void downloadsRunTogether() {
        // p1 and p3 are held while p2 fails immediately. Two held replies and three requests prove
        // that no download waited for another one to end.
        panel->setReply("GET", kPlanList, planList({plan("p1"), plan("p2"), plan("p3")}));
        serveDownloads({{"p1", FakePanelReply::raw(nodesBody({"JP-p1"})).withHold()},
                        {"p2", FakePanelReply::raw("", 502)},
                        {"p3", FakePanelReply::raw(nodesBody({"DE-p3"})).withHold()}});
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 2, waitMs(10000));
        QCOMPARE(panel->requestCount("GET", kConfig), 3);
        // Gives a failure that is reported too early the time to show up; without the pause the
        // count of 0 could be read before the failed reply has arrived.
        QTest::qWait(50);
        QCOMPARE(recorder->count("fetchFailed"), 0);
        QVERIFY(handler->isLoading());

        // Releases one of the two held replies. With p2 failed and one body read, one download is
        // still open, so the fetch must go on loading and stay silent.
        panel->releaseHeld(1);
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        QTest::qWait(50);
        QCOMPARE(recorder->count("fetchFailed"), 0);
        QVERIFY(handler->isLoading());

        panel->releaseHeld();
        QVERIFY(recorder->waitFor("fetchFailed"));
        QCOMPARE(recorder->arguments("fetchFailed").value(0).toString(), kConfigFailed);
        // The fetch as a whole failed and shows no plan, yet the body of p3 was good and is kept
        // in the store. Only p2, which delivered nothing, has no entry.
        QVERIFY(stored("p3"));
        QVERIFY(!stored("p2"));
        QCOMPARE(handler->subscriptionCount(), 0);
    }

    // At most four bodies are on their way or waiting to be read at once, so a fetch of many plans whose
    // bodies are as large as their cap holds four of them, not all; each one read lets the next go.
    void downloadsRunFourAtOnce() {
        // Seven plans are more than one round of four and less than two, so the test sees a full
        // window, a refill and a rest.
        QJsonArray plans;
        DownloadReplies held;
        for (int i = 0; i < 7; ++i) {
            const QString token = QStringLiteral("four-%1").arg(i);
            plans.append(plan(token));
            held.insert(token, FakePanelReply::raw(nodesBody({tagOf(token)})).withHold());
        }
        panel->setReply("GET", kPlanList, planList(plans));
        serveDownloads(held);
        // Counts how often the store announces a change of its names. Seven separate writes would
        // give seven signals, one common write gives one.
        QSignalSpy storeChanges(SubscriptionHandler::getInstance(),
                                &SubscriptionHandler::subscriptionNamesChanged);
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 4, waitMs(10000));
        // A request sent after them on the downloads' manager has its answer: a fifth download sent with
        // the four would have reached the panel before it.
        bool probed = false;
        // Both callbacks set the flag, because only the completed round trip matters and not what
        // the panel says to an unknown path. The lambdas refer to a local variable, so the test
        // waits for the flag before it goes on.
        NetworkHandler::getDirectInstance()->request().url(panel->url("/probe")).getRawAsync(
            this, [&](const QByteArray&) { probed = true; }, [&](const NetworkError&) { probed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(probed, waitMs(10000));
        QCOMPARE(panel->requestCount("GET", kConfig), 4);

        // One body released leaves three held, and the next download fills the gap: again four
        // held, now five requests in all.
        panel->releaseHeld(1);
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 4, waitMs(10000));
        QCOMPARE(panel->requestCount("GET", kConfig), 5);

        // The new handler has to be set before the release. The two downloads still to come are
        // then answered at once instead of being held, which gives 5 + 2 = 7 requests.
        serveDownloads();
        panel->releaseHeld();
        QVERIFY(recorder->waitFor("nodesFetched"));
        QCOMPARE(panel->requestCount("GET", kConfig), 7);
        QCOMPARE(handler->subscriptionCount(), 7);
        // The seven bodies went to the database in one write, and the store took them in at once.
        QCOMPARE(storeChanges.count(), 1);
        for (int i = 0; i < 7; ++i)
            QVERIFY(stored(QStringLiteral("four-%1").arg(i)));
    }

    void slowPlanCompletesTheFetch() {
        panel->setReply("GET", kPlanList, planList({plan("quick"), plan("slow")}));
        serveDownloads({{"slow", FakePanelReply::raw(nodesBody({"SG-slow"})).withHold()}});
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        // Both downloads have been asked for and one is held, so the other one no longer holds
        // anything up. The fetch must still be loading and show its plans only with the last body.
        QTRY_COMPARE_WITH_TIMEOUT(panel->requestCount("GET", kConfig), 2, waitMs(10000));
        QVERIFY(handler->isLoading());
        panel->releaseHeld();
        QVERIFY(recorder->waitFor("nodesFetched"));
        QCOMPARE(tokensOf(handler->subscriptions()), QStringList({"quick", "slow"}));
    }

    void startingRules() {
        // A second call while one runs sends nothing.
        panel->setReply("GET", kPlanList, planList({plan("a")}).withHold());
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        // True means that a fetch is running, not that this call started one. The held list keeps
        // the first fetch open, so both calls below meet it, and neither may add a request or a
        // second isLoadingChanged.
        QVERIFY(handler->fetchNodes());
        QVERIFY(handler->ensureNodesLoaded());
        QTest::qWait(50);
        QCOMPARE(planListRequests().size(), 1);
        QCOMPARE(recorder->names(), QStringList{"isLoadingChanged"});
        panel->releaseHeld();
        QVERIFY(recorder->waitFor("nodesFetched"));

        // Loaded: ensureNodesLoaded sends nothing, fetchNodes fetches again.
        panel->setReply("GET", kPlanList, planList({plan("a")}));
        // ensureNodesLoaded also returns true when there is nothing left to do. After a completed
        // fetch only fetchNodes asks the panel again.
        QVERIFY(handler->ensureNodesLoaded());
        QTest::qWait(50);
        QCOMPARE(planListRequests().size(), 1);
        fetchAndWait();
        QCOMPARE(planListRequests().size(), 2);

        // Signed out: refused at once.
        auth->logout();
        // Cleared after the sign-out, because the sign-out itself reports the removed plans. What
        // is recorded from here on comes from the two refused calls.
        recorder->clear();
        panel->clearRequests();
        QVERIFY(!handler->fetchNodes());
        QVERIFY(!handler->ensureNodesLoaded());
        // Each refused call reports its own failure. There is no isLoadingChanged, since no
        // loading ever started.
        QCOMPARE(recorder->names(), QStringList({"fetchFailed", "fetchFailed"}));
        QCOMPARE(recorder->arguments("fetchFailed").value(0).toString(), kNotLoggedIn);
        QCOMPARE(panel->requestCount(), 0);
        QVERIFY(!handler->isLoading());
    }

    // An expired-session message renews the session once and asks again with the new token.
    void expiredSession_data() {
        // The logins column counts renewals only, as init has already forgotten its own login.
        // listRequests is 2 where the list is asked for again and 1 where the renewal itself
        // fails.
        QTest::addColumn<ReplyList>("listReplies");
        QTest::addColumn<FakePanelReply>("renewal");
        QTest::addColumn<int>("listRequests");
        QTest::addColumn<int>("logins");
        QTest::addColumn<QString>("error"); // "" for success

        // The renewal hands out a token different from the first session, so the second list
        // request can be checked for the new one.
        const FakePanelReply renewed = FakePanelReply::success(QJsonObject{{"token", kRenewed}});
        const FakePanelReply good = planList({plan("a")});
        QTest::newRow("invalid access")
            << ReplyList{FakePanelReply::envelope("invalid access"), good} << renewed << 2 << 1 << "";
        // Together with the rows around it this shows that the message is searched for known words
        // regardless of case, and need not equal one of them.
        QTest::newRow("login in capitals")
            << ReplyList{FakePanelReply::envelope("Please LOGIN first"), good} << renewed << 2 << 1 << "";
        QTest::newRow("unauthorized")
            << ReplyList{FakePanelReply::envelope("Unauthorized"), good} << renewed << 2 << 1 << "";
        QTest::newRow("chinese") << ReplyList{FakePanelReply::envelope(QStringLiteral("请先登录")), good}
                                 << renewed << 2 << 1 << "";
        // The limit on renewals: the second refusal arrives with the fresh session and ends the
        // fetch. Renewing again would loop for as long as the panel keeps refusing.
        QTest::newRow("expired again") << ReplyList{FakePanelReply::envelope("invalid access"),
                                                    FakePanelReply::envelope("invalid access")}
                                       << renewed << 2 << 1 << kAuthExpired;
        // Without a new session there is nothing to ask again with, so only one list request is
        // sent. The user sees the expired-session text and not the panel's "wrong password".
        QTest::newRow("renewal refused")
            << ReplyList{FakePanelReply::envelope("invalid access")}
            << FakePanelReply::envelope("wrong password") << 1 << 1 << kAuthExpired;
        // After a successful renewal the retry is judged like any other reply, so an unrelated
        // error keeps its own message.
        QTest::newRow("retry fails otherwise")
            << ReplyList{FakePanelReply::envelope("invalid access"), FakePanelReply::error(500, "x")}
            << renewed << 2 << 1 << "Server error, please try again later";
    }

    void expiredSession() {
        QFETCH(ReplyList, listReplies);
        QFETCH(FakePanelReply, renewal);
        QFETCH(QString, error);
        for (const FakePanelReply& reply : listReplies)
            panel->enqueueReply("GET", kPlanList, reply);
        panel->enqueueReply("POST", kLogin, renewal);
        fetchAndWait();

        const QList<FakePanelRequest> lists = planListRequests();
        QTEST(int(lists.size()), "listRequests");
        QTEST(panel->requestCount("POST", kLogin), "logins");
        // value(0) returns an empty request when none was received, so a missing request fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(lists.value(0).header("Authorization"), kSession.toUtf8());
        if (lists.size() > 1)
            QCOMPARE(lists[1].header("Authorization"), kRenewed.toUtf8());
        if (error.isEmpty()) {
            QCOMPARE(recorder->names(), QStringList({"isLoadingChanged", "subscriptionsChanged",
                                                     "isLoadingChanged", "nodesFetched"}));
            QCOMPARE(handler->subscriptionCount(), 1);
        } else {
            QCOMPARE(recorder->names(), QStringList({"isLoadingChanged", "planListFailedChanged",
                                                     "isLoadingChanged", "fetchFailed"}));
            QCOMPARE(recorder->arguments("fetchFailed").value(0).toString(), error);
            QVERIFY(!handler->hasFetchedNodes());
        }
    }

    // A sign-out ends the fetch at once; later replies change nothing, not even the store.
    void signOutDuringFetch_data() {
        // subscriptionsChanged is expected only where plans were on show, since without them the
        // sign-out has nothing to remove. isLoadingChanged appears in every row because a fetch is
        // always running.
        QTest::addColumn<bool>("duringDownloads");
        QTest::addColumn<bool>("hadPlans");
        QTest::addColumn<QStringList>("signalNames");

        QTest::newRow("plan list, no plans") << false << false << QStringList{"isLoadingChanged"};
        QTest::newRow("plan list, plans shown")
            << false << true << QStringList{"isLoadingChanged", "subscriptionsChanged"};
        QTest::newRow("downloads, plans shown")
            << true << true << QStringList{"isLoadingChanged", "subscriptionsChanged"};
        QTest::newRow("downloads, no plans") << true << false << QStringList{"isLoadingChanged"};
    }

    void signOutDuringFetch() {
        QFETCH(bool, duringDownloads);
        QFETCH(bool, hadPlans);
        if (hadPlans) {
            panel->enqueueReply("GET", kPlanList, planList({plan("before")}));
            fetchAndWait();
        }
        // The store survives from row to row, so every row needs a token of its own for the last
        // check to mean anything. Spaces are replaced because the token goes into a URL: the first
        // row gets "late-plan-list,-no-plans".
        const QString token = QStringLiteral("late-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        // Exactly one reply is held in either case, the list itself or the one download that
        // follows it, so the wait for one held reply below serves both.
        panel->setReply("GET", kPlanList,
                        duringDownloads ? planList({plan(token)}) : planList({plan(token)}).withHold());
        serveDownloads({{token, FakePanelReply::raw(nodesBody({"FR-late"})).withHold()}});
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        recorder->clear();

        // All of this is checked without running the event loop in between, so the sign-out has to
        // end the fetch and clear the plans before logout() returns.
        auth->logout();
        QTEST(recorder->names(), "signalNames");
        QVERIFY(!handler->isLoading());
        QCOMPARE(handler->subscriptionCount(), 0);
        QVERIFY(!handler->hasFetchedNodes());

        recorder->clear();
        panel->releaseHeld();
        if (duringDownloads) {
            QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 0, waitMs(10000));
        } else {
            // With plans shown before, the log holds the list request and the download of
            // "before", so 2 lists and 1 download are expected; otherwise 1 and 0. A further
            // download would mean that the late list was still acted on.
            QTRY_COMPARE_WITH_TIMEOUT(panel->requestCount("GET", kPlanList), hadPlans ? 2 : 1, waitMs(10000));
            QTest::qWait(100);
            QCOMPARE(panel->requestCount("GET", kConfig), hadPlans ? 1 : 0);
        }
        QTest::qWait(50);
        QCOMPARE(recorder->names(), QStringList());
        QCOMPARE(handler->subscriptionCount(), 0);
        QVERIFY(!handler->hasFetchedNodes());
        // Signals and plans could look right while something was still saved for an account that
        // is gone, so the cached tier and the stored nodes are checked as well.
        QVERIFY(!AppSettings::create().contains(subscriptionTierSettingsKey(urlOf(token))));
        QVERIFY(!stored(token));
    }

    // A fetch overtaken by a newer one (here across a sign-out and sign-in) whose download ends last
    // neither shows nor stores what it read: the newer fetch's nodes stay, in the store and on disk.
    void staleDownloadEndingLastChangesNothing() {
        // Both fetches use the same token and therefore the same store entry. With two different
        // tokens an overwrite by the older download would go unnoticed.
        const QString shared = QStringLiteral("shared");
        panel->enqueueReply("GET", kPlanList, planList({plan(shared)}));
        serveDownloads({{shared, FakePanelReply::raw(nodesBody({"JP-old"})).withHold()}});
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        auth->logout();
        signIn(kRenewed);

        panel->enqueueReply("GET", kPlanList, planList({plan(shared)}));
        serveDownloads({{shared, FakePanelReply::raw(nodesBody({"DE-new"}))}});
        recorder->clear();
        // The newer fetch runs to its end while the old download is still held, so DE-new is in
        // the store before the old body can arrive.
        fetchAndWait();
        QCOMPARE(recorder->count("nodesFetched"), 1);
        QCOMPARE(SubscriptionHandler::getInstance()->getSubscription(urlOf(shared)).tags, QStringList{"DE-new"});

        // The old download ends; a later fetch, whose list and download follow its answer, marks when the
        // answer has long been taken in.
        panel->releaseHeld();
        // The count of 0 says that the panel has let the reply go, not that the client has read
        // it, which is why a complete further fetch follows before the store is checked.
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 0, waitMs(10000));
        panel->enqueueReply("GET", kPlanList, planList({plan("later")}));
        serveDownloads();
        recorder->clear();
        fetchAndWait();
        QCOMPARE(recorder->names(), QStringList({"isLoadingChanged", "subscriptionsChanged",
                                                 "isLoadingChanged", "nodesFetched"}));
        QCOMPARE(tokensOf(handler->subscriptions()), QStringList{"later"});
        QCOMPARE(SubscriptionHandler::getInstance()->getSubscription(urlOf(shared)).tags, QStringList{"DE-new"});
        // The store and the database are checked separately, because a stale write to disk would
        // leave the store looking right until the next start.
        const QString onDisk = storedRow(shared);
        QVERIFY2(onDisk.contains(QLatin1String("DE-new")) && !onDisk.contains(QLatin1String("JP-old")),
                 qPrintable(onDisk));
    }

    // The plans and their nodes are shown while the disk writer is still busy with what came before; their
    // write follows once it is free.
    void plansShownBeforeTheirWrite() {
        {
            // The inner block limits the time for which the disk writer is held. The rows have to
            // be read after it ends, since storedRow itself needs the writer and waits for the
            // pending writes.
            const DiskWriterHeld busy;
            panel->setReply("GET", kPlanList, planList({plan("quick-a"), plan("quick-b")}));
            QVERIFY(handler->fetchNodes());
            QVERIFY(recorder->waitFor("nodesFetched"));
            QCOMPARE(tokensOf(handler->subscriptions()), QStringList({"quick-a", "quick-b"}));
            QCOMPARE(handler->getSubscription(0).value("node_count"), QVariant(1));
            QVERIFY(stored("quick-a") && stored("quick-b"));
        }
        QVERIFY(storedRow("quick-a").contains(QLatin1String("US-quick-a")));
        QVERIFY(storedRow("quick-b").contains(QLatin1String("US-quick-b")));
    }

    void newFetchAfterSignInDropsTheOldReply() {
        panel->enqueueReply("GET", kPlanList, planList({plan("old-user")}).withHold());
        QVERIFY(handler->fetchNodes());
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, waitMs(10000));
        auth->logout();
        signIn(kRenewed);

        panel->enqueueReply("GET", kPlanList, planList({plan("new-user")}));
        recorder->clear();
        QVERIFY(handler->fetchNodes());
        QVERIFY(recorder->waitFor("nodesFetched"));
        // The old list is let go only after the new fetch has completed, so a handler that did not
        // tell the two apart would replace "new-user" with "old-user".
        panel->releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(panel->requestCount("GET", kPlanList), 2, waitMs(10000));
        QTest::qWait(100);

        QCOMPARE(recorder->names(), QStringList({"isLoadingChanged", "subscriptionsChanged",
                                                 "isLoadingChanged", "nodesFetched"}));
        QCOMPARE(tokensOf(handler->subscriptions()), QStringList{"new-user"});
        // One download in all: the stale list must not even start downloading the configuration of
        // the former user's plan.
        QCOMPARE(panel->requestCount("GET", kConfig), 1);
    }

    // More plans to show than are kept: the first ones in display order are downloaded and shown, the others
    // are not downloaded at all, and the plan object says that the list was cut.
    void plansPastTheLimit_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("at the limit") << PanelLimit::UserPlans;
        QTest::newRow("one past the limit") << PanelLimit::UserPlans + 1;
        QTest::newRow("far past the limit") << 100 * PanelLimit::UserPlans;
    }

    void plansPastTheLimit() {
        QFETCH(int, count);
        const QString prefix = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + u'-';
        // The reply lists free plans first and five paid ones last; the paid ones are shown first.
        QJsonArray plans;
        // If the limit were 10 and the count 11, plans 0 to 5 would be free and 6 to 10 paid. The
        // paid ones move to the front, although a cut made in reply order would lose one of them.
        for (int i = 0; i < count; ++i)
            plans.append(plan(prefix + QString::number(i), i < count - 5 ? "Free" : "Pro"));
        panel->setReply("GET", kPlanList, planList(plans));
        fetchAndWait();

        // In the same example 10 plans are kept: the first shown is 11 - 5 = 6, and the last is
        // free plan 10 - 6 = 4, after five paid and five free ones. Plan 10 - 5 = 5 is the first
        // one cut, so it is not stored. At the limit itself that index belongs to a paid plan and
        // is stored.
        const int kept = std::min(count, PanelLimit::UserPlans);
        QCOMPARE(recorder->count("nodesFetched"), 1);
        QCOMPARE(handler->subscriptionCount(), kept);
        QCOMPARE(handler->plansCut(), count > kept);
        QCOMPARE(panel->requestCount("GET", kConfig), kept);
        QCOMPARE(handler->subscriptions().front().token, prefix + QString::number(count - 5));
        QCOMPARE(handler->subscriptions().back().token, prefix + QString::number(kept - 6));
        QCOMPARE(stored(prefix + QString::number(kept - 5)), count == kept);

        // The mark describes the list of the account that was signed in, so it must not survive
        // the sign-out.
        auth->logout();
        QVERIFY(!handler->plansCut());
    }

    void pruningSettings() {
        // Find a plan whose URL needs Base64 padding, so the legacy key differs from the current one.
        QString kept;
        // The loop ends at keep10 at the latest. Padding is absent only when the length of the URL
        // is a multiple of 3, and going from one digit to two adds one byte.
        for (int i = 0; kept.isEmpty(); ++i) {
            const QString candidate = QStringLiteral("keep%1").arg(i);
            if (selectionSettingsKey(urlOf(candidate)) != legacySelectionSettingsKey(urlOf(candidate)))
                kept = candidate;
        }
        const QString keptUrl = urlOf(kept);
        // Four kinds of entry are planted: a legacy choice of a plan that stays, the choice and
        // the tier of a plan that is not in the list, and two settings that have nothing to do
        // with plans.
        setSetting(legacySelectionSettingsKey(keptUrl), "[[cluster]]US");
        setSetting(selectionSettingsKey(urlOf("gone")), "[[auto]]");
        setSetting(subscriptionTierSettingsKey(urlOf("gone")), "vip");
        setSetting("Service/tunEnabled", true);
        setSetting("Window/width", 800);

        panel->setReply("GET", kPlanList, planList({plan(kept)}));
        fetchAndWait();
        QCOMPARE(recorder->count("nodesFetched"), 1);
        // Comparing the full list of keys shows both halves of the move: the value now stands
        // under the current key, and the legacy key is gone together with the entries of "gone".
        QCOMPARE(keysWithPrefix(SelectionKeyPrefix), QStringList{selectionSettingsKey(keptUrl)});
        QCOMPARE(keysWithPrefix(TierKeyPrefix), QStringList{subscriptionTierSettingsKey(keptUrl)});
        QCOMPARE(AppSettings::create().value(selectionSettingsKey(keptUrl)).toString(), "[[cluster]]US");
        QCOMPARE(handler->rememberedClusterForSubscription(keptUrl), "US");
        QVERIFY(AppSettings::create().contains("Service/tunEnabled"));
        QVERIFY(AppSettings::create().contains("Window/width"));

        // A current choice is not overwritten by a leftover legacy value.
        setSetting(selectionSettingsKey(keptUrl), "[[auto]]");
        // Both keys now exist with different values. The fetch has to remove the legacy one
        // without copying it, or an old choice would replace the user's newer one.
        setSetting(legacySelectionSettingsKey(keptUrl), "[[cluster]]JP");
        fetchAndWait();
        QCOMPARE(AppSettings::create().value(selectionSettingsKey(keptUrl)).toString(), "[[auto]]");
        QCOMPARE(keysWithPrefix(SelectionKeyPrefix), QStringList{selectionSettingsKey(keptUrl)});

        // Nothing displayed: every route choice and cached tier goes.
        panel->setReply("GET", kPlanList, planList({}));
        fetchAndWait();
        QCOMPARE(keysWithPrefix(QStringLiteral("Service/LastSelection/")), QStringList());
        QCOMPARE(keysWithPrefix(QStringLiteral("Service/SubscriptionTier/")), QStringList());
        QVERIFY(AppSettings::create().contains("Service/tunEnabled"));
    }

    // A claim granted, refused as already used, or whose answer was lost or could not be read (the panel may
    // have granted it) reads the plan list again; a claim refused otherwise does not.
    void claim_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("reread");

        // Builds an answer whose data says that nothing was granted. Leaving out the second
        // argument omits remaining_time altogether, which is not the same as sending 0; the rows
        // cover both.
        const auto refusal = [](const QString& msg, const QJsonValue& remaining = QJsonValue::Undefined) {
            QJsonObject data{{"success", false}};
            if (!remaining.isUndefined())
                data.insert("remaining_time", remaining);
            return FakePanelReply::envelope(msg, data);
        };
        // An invalid QVariant means that the argument is not compared, either because the signal
        // has none to check or because its text is not fixed by this test.
        const QVariant none;
        const QString unreadable = QStringLiteral("Server error, please try again later");
        QTest::newRow("granted") << FakePanelReply::success(QJsonObject{{"success", true}})
                                 << "freeSubscriptionClaimed" << none << true;
        // A msg of "success" says only that the request was handled; the flag in the data decides
        // on the grant. The claim is then reported as unavailable with the seconds to wait.
        QTest::newRow("handled, not granted, waiting time")
            << refusal("success", 120) << "freeSubscriptionClaimUnavailable" << QVariant(qint64(120)) << true;
        QTest::newRow("handled, not granted, no time")
            << refusal("success") << "freeSubscriptionClaimUnavailable" << QVariant(qint64(0)) << true;
        // A negative waiting time is raised to 0, so the receiver never has to deal with one.
        QTest::newRow("handled, negative time")
            << refusal("success", -5) << "freeSubscriptionClaimUnavailable" << QVariant(qint64(0)) << true;
        // Only a real true counts as a grant. The number 1 leads to the same result as false.
        QTest::newRow("granted flag as number") << FakePanelReply::success(QJsonObject{{"success", 1}})
                                                << "freeSubscriptionClaimUnavailable" << QVariant(qint64(0))
                                                << true;
        // A remaining_time of 0 gives no waiting time, so the number is taken from the message:
        // 90. In the row "remaining time wins" the 3600 in the data goes before the 90 in the
        // text.
        QTest::newRow("seconds in message") << refusal("Please wait 90 seconds", 0)
                                            << "freeSubscriptionClaimUnavailable" << QVariant(qint64(90))
                                            << true;
        QTest::newRow("singular in capitals") << refusal("Try again in 1 SECOND.")
                                              << "freeSubscriptionClaimUnavailable" << QVariant(qint64(1))
                                              << true;
        QTest::newRow("remaining time wins") << refusal("Please wait 90 seconds", 3600)
                                             << "freeSubscriptionClaimUnavailable" << QVariant(qint64(3600))
                                             << true;
        QTest::newRow("remaining time as text") << refusal("Not yet", "3600")
                                                << "freeSubscriptionClaimUnavailable" << QVariant(qint64(3600))
                                                << true;
        // A wait of 0 seconds in the message is no wait at all, so this is an ordinary refusal:
        // the text is passed on and the plan list is not read again.
        QTest::newRow("zero seconds")
            << refusal("Wait 0 seconds") << "freeSubscriptionClaimFailed" << QVariant("Wait 0 seconds") << false;
        // The digits have to stand on their own. In "abc90 seconds" they belong to a word, so 90
        // is not taken for a waiting time.
        QTest::newRow("number glued to letters")
            << refusal("code abc90 seconds") << "freeSubscriptionClaimFailed"
            << QVariant("code abc90 seconds") << false;
        // The number does not fit into a qint64. It is ignored as a waiting time instead of
        // wrapping round to some other value.
        QTest::newRow("number too large")
            << refusal("wait 99999999999999999999 seconds") << "freeSubscriptionClaimFailed"
            << QVariant("wait 99999999999999999999 seconds") << false;
        QTest::newRow("other message") << refusal("Already claimed") << "freeSubscriptionClaimFailed"
                                       << QVariant("Already claimed") << false;
        // An empty message does not say whether the claim was refused, so it is treated like an
        // unreadable answer: the general text is shown, and the plan list is read to find out.
        QTest::newRow("empty message") << FakePanelReply::envelope("") << "freeSubscriptionClaimFailed"
                                       << QVariant("Failed to claim free plan") << true;
        QTest::newRow("success without data") << FakePanelReply::success() << "freeSubscriptionClaimFailed"
                                              << QVariant(unreadable) << true;
        QTest::newRow("success, data a text")
            << FakePanelReply::success(QStringLiteral("x")) << "freeSubscriptionClaimFailed"
            << QVariant(unreadable) << true;
        QTest::newRow("not JSON") << FakePanelReply::raw("<html></html>") << "freeSubscriptionClaimFailed"
                                  << QVariant(unreadable) << true;
        // The data that gets through begins like a grant but is incomplete, and must not be
        // reported as one. The message is left open here.
        QTest::newRow("cut short")
            << FakePanelReply::success(QJsonObject{{"success", true}}).withBodyCutAfter(12)
            << "freeSubscriptionClaimFailed" << none << true;
        QTest::newRow("connection reset") << FakePanelReply::drop() << "freeSubscriptionClaimFailed"
                                          << QVariant("Unable to connect to server") << true;
        QTest::newRow("wrong types") << FakePanelReply::json(
                                            QJsonObject{{"msg", QJsonArray{}}, {"data", "success"}})
                                     << "freeSubscriptionClaimFailed"
                                     << QVariant("Failed to claim free plan") << true;
        // HTTP errors are definite refusals, so no list is read. The HTTP 500 row shows the same
        // text as an unreadable answer, and only the reread column separates the two.
        QTest::newRow("HTTP 401") << FakePanelReply::error(401, "no") << "freeSubscriptionClaimFailed"
                                  << QVariant(kAuthExpired) << false;
        QTest::newRow("HTTP 403") << FakePanelReply::error(403, "no") << "freeSubscriptionClaimFailed"
                                  << QVariant(kAuthExpired) << false;
        QTest::newRow("HTTP 500") << FakePanelReply::error(500, "no") << "freeSubscriptionClaimFailed"
                                  << QVariant(unreadable) << false;
    }

    void claim() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, signalName);
        QFETCH(QVariant, argument);
        QFETCH(bool, reread);
        panel->setReply("POST", kClaim, reply);
        panel->setReply("GET", kPlanList, planList({plan("claimed", "Free")}));

        const bool granted = signalName == QLatin1String("freeSubscriptionClaimed");
        // The claim waits for the panel's answer and returns true only for a grant; an unavailable
        // or failed claim returns false and is explained by its signal.
        QCOMPARE(handler->claimFreeSubscription(), granted);
        // Copied before the event loop runs again, so it holds exactly what was emitted during the
        // call: the claim's own signal and, if the list is read again, the start of that fetch.
        const QStringList names = recorder->names();
        QCOMPARE(names.value(0), signalName);
        QCOMPARE(recorder->count(signalName.toLatin1()), 1);
        if (argument.isValid())
            QCOMPARE(recorder->arguments(signalName.toLatin1()).value(0), argument);

        const FakePanelRequest request = panel->requests("POST", kClaim).value(0);
        QCOMPARE(request.header("Authorization"), kSession.toUtf8());
        QVERIFY(request.body.isEmpty());

        if (reread) {
            QCOMPARE(names, QStringList({signalName, "isLoadingChanged"}));
            QVERIFY(recorder->waitFor("nodesFetched"));
            QCOMPARE(tokensOf(handler->subscriptions()), QStringList{"claimed"});
        } else {
            QCOMPARE(names.size(), 1);
            // Lets a list request that was wrongly sent reach the panel, so that the count of 0
            // means something.
            QTest::qWait(20);
            QCOMPARE(planListRequests().size(), 0);
        }
        // Holds for the HTTP 401 row as well: a claim that runs into an expired session does not
        // renew it.
        QCOMPARE(panel->requestCount("POST", kLogin), 0);
    }

    // Refused before anything is sent, with the same text that a fetch gives when signed out.
    void claimSignedOut() {
        auth->logout();
        recorder->clear();
        panel->clearRequests();
        QVERIFY(!handler->claimFreeSubscription());
        QCOMPARE(recorder->names(), QStringList{"freeSubscriptionClaimFailed"});
        QCOMPARE(recorder->arguments("freeSubscriptionClaimFailed").value(0).toString(), kNotLoggedIn);
        QCOMPARE(panel->requestCount(), 0);
    }

    // The account changed while the claim waited: whatever the panel answers, the next account is told
    // nothing and no plan list is asked for on its behalf.
    void lateClaimReplyReachesNobody_data() {
        // Each row takes a different path through the evaluation of the answer, so the check for
        // the changed account has to come before all of them.
        QTest::addColumn<FakePanelReply>("reply");
        QTest::newRow("granted") << FakePanelReply::success(QJsonObject{{"success", true}});
        QTest::newRow("waiting time") << FakePanelReply::envelope("Please wait 90 seconds");
        QTest::newRow("refused") << FakePanelReply::envelope("Already claimed");
        QTest::newRow("HTTP 500") << FakePanelReply::error(500, "no");
    }

    void lateClaimReplyReachesNobody() {
        QFETCH(FakePanelReply, reply);
        panel->setReply("POST", kClaim, FakePanelReply(reply).withHold());
        panel->setReply("GET", kPlanList, planList({plan("claimed", "Free")}));
        // claimFreeSubscription does not return until the panel has answered, so the account
        // change cannot be written after the call. It is hung on the arrival of the claim request
        // instead; the path check keeps the login made below from setting it off again.
        connect(panel.get(), &FakePanel::requestReceived, this, [this](const QString&, const QString& path) {
            if (path != kClaim)
                return;
            // Deferred to the event loop, so that sign-out and sign-in do not run inside the
            // panel's own signal. The held answer is let go last, when the other account is
            // already signed in.
            QTimer::singleShot(0, this, [this] {
                auth->logout();
                signIn(QStringLiteral("session-other"));
                panel->releaseHeld();
            });
        });
        recorder->clear();
        const bool granted = handler->claimFreeSubscription();
        // Ends the reaction to further requests before the checks begin, so the account changes
        // only once.
        disconnect(panel.get(), nullptr, this, nullptr);
        QVERIFY(!granted);
        QCOMPARE(panel->requestCount("POST", kClaim), 1);
        // Confirms that the answer really was let go; otherwise the silence checked below would
        // only show that nothing had arrived yet.
        QCOMPARE(panel->heldCount(), 0);
        for (const char* name : {"freeSubscriptionClaimed", "freeSubscriptionClaimUnavailable",
                                 "freeSubscriptionClaimFailed", "nodesFetched", "fetchFailed"})
            QVERIFY2(recorder->count(name) == 0, name);
        // A fetch would be under way from here on: none was started.
        QVERIFY(!handler->isLoading());
        QVERIFY(!recorder->names().contains(QStringLiteral("isLoadingChanged")));
    }

    void grantStandsWhenTheFetchFails() {
        panel->setReply("POST", kClaim, FakePanelReply::success(QJsonObject{{"success", true}}));
        // The grant and the reading of the list are separate results. The failing list is reported
        // as fetchFailed after the claim has already been reported as granted, and no
        // freeSubscriptionClaimFailed follows.
        panel->setReply("GET", kPlanList, FakePanelReply::error(500, "down"));
        QVERIFY(handler->claimFreeSubscription());
        QVERIFY(recorder->waitFor("fetchFailed"));
        QCOMPARE(recorder->names(), QStringList({"freeSubscriptionClaimed", "isLoadingChanged",
                                                 "planListFailedChanged", "isLoadingChanged", "fetchFailed"}));
    }
};

// The guiless main creates a QCoreApplication, which supplies the event loop that timers and
// network replies need, without a display. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(PlanFetchTest)
#include "tst_planfetch.moc"
