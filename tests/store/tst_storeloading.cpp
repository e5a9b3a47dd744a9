// The store's data loading against the fake panel: the parallel batch, its caches and their ties to the
// account, the one repeat after an expired session, and the drop of per-user data.
#include "storefixture.h"

#include <QSignalSpy>

using namespace StorePaths;
using ReplyList = QList<FakePanelReply>;
// Reply values travel through the data tables as QVariant, so addColumn and QFETCH need the type
// registered. Qt then handles the ReplyList column by itself, since a QList of a registered type
// needs no declaration of its own.
Q_DECLARE_METATYPE(FakePanelReply)

class StoreLoadingTest : public QObject {
    Q_OBJECT

    StoreFixture f;

    // Gives the last recorded signal names in order. Parts of a parallel batch may land in any
    // order, so tests that can't predict the whole list compare only its tail: with five names and
    // a count of 2 the slice starts at index 3.
    QStringList endOf(int count) const {
        const QStringList names = f.recorder->names();
        return names.mid(names.size() - count);
    }

private slots:
    void initTestCase() { StoreFixture::initTestCase(); }
    // Runs before each data row, not just each test function, so no row sees the caches or queued
    // replies of the one before. The QVERIFY matters: when the fixture can't be set up, Qt Test
    // records a failure and doesn't run the test body.
    void init() { QVERIFY(f.init()); }
    void cleanup() { f.cleanup(); }

    void startsEmpty() {
        // The default symbol serves as a marker later on: as long as it is still there, no site
        // configuration has been applied.
        QCOMPARE(f.store->currencySymbol(), QStringLiteral("$"));
        QVERIFY(!f.store->hasSiteConfig() && !f.store->hasStoreSubscriptions() &&
                !f.store->hasPaymentMethods());
        QVERIFY(!f.store->hasStoreData() && !f.store->hasBalancePaymentMethod() && !f.store->isLoading());
        QCOMPARE(f.store->orderPreviewRevision(), 0);
    }

    // One batch: three requests in parallel, each part's own signal, then the end signals once.
    void batchLoadsAllParts() {
        f.serveStoreData(QString());
        // True here means only that the batch has been started. The call returns before the
        // replies are in, which is why the loading flag can be checked on the next line and the
        // data only after storeDataChanged.
        QVERIFY(f.store->ensureStoreData());
        QVERIFY(f.store->isLoading());
        QVERIFY(f.recorder->waitFor("storeDataChanged", 1, 10000));

        QStringList names = f.recorder->names();
        // One signal for the flag going up, three for the parts, one for the flag going down and
        // one for the end of the batch.
        QCOMPARE(names.size(), 6);
        QCOMPARE(names.first(), QStringLiteral("isLoadingChanged"));
        QCOMPARE(names.mid(4), QStringList({"isLoadingChanged", "storeDataChanged"}));
        // The three names between the first signal and the last two are sorted before the
        // comparison, because the order in which parallel replies arrive isn't fixed.
        QStringList parts = names.mid(1, 3);
        parts.sort();
        QCOMPARE(parts, QStringList({"paymentMethodsChanged", "siteConfigChanged", "subscriptionsChanged"}));

        const FakePanelRequest site = f.panel->requests("GET", SiteConfig).value(0);
        // The site configuration is asked for without the session token, even though the user is
        // signed in. It belongs to no account, so it can also be loaded when signed out.
        QVERIFY(!site.hasHeader("Authorization"));
        const FakePanelRequest catalogue = f.panel->requests("GET", Catalogue).value(0);
        QCOMPARE(catalogue.queryItem(QStringLiteral("language")), QStringLiteral("zh-CN"));
        QCOMPARE(catalogue.header("Authorization"), kSession.toUtf8());
        // Compares the address as it was sent, so a change in the path or an extra query item is
        // caught, which the check of the single decoded item above would miss.
        QCOMPARE(catalogue.originalUrl.toString(),
                 ApiEndpoints::Subscribe::List + QStringLiteral("?language=zh-CN"));
        QCOMPARE(f.panel->requests("GET", PaymentMethods).value(0).header("Authorization"),
                 kSession.toUtf8());

        // An empty symbol replaces the default too; the balance method is kept apart from the list.
        QCOMPARE(f.store->currencySymbol(), QString());
        QCOMPARE(f.store->subscriptionNames(), QStringList({"Basic", "VIP"}));
        QCOMPARE(f.store->paymentMethodNames(), QStringList({"Alipay"}));
        QVERIFY(f.store->hasBalancePaymentMethod());
        QVERIFY(f.store->hasStoreData());
        QVERIFY(!f.store->isLoading());
    }

    void runningBatchIsNeitherJoinedNorRestarted() {
        f.serveStoreData();
        // A queued reply is used before the standing one from serveStoreData. Holding it back
        // keeps the batch open while the next calls are made.
        f.panel->enqueueReply("GET", Catalogue, listReply({catalogPlan(1, "Held")}).withHold());
        QVERIFY(f.store->ensureStoreData());
        // While a batch runs, both a further ensure and a forced refresh answer true but send
        // nothing. The request counts of 1 and the single end signal below prove it.
        QVERIFY(f.store->ensureStoreData());
        QVERIFY(f.store->refreshStoreData());
        // The release must wait until the request has reached the panel. Released earlier, there
        // would be nothing to let go, the reply would then be held for good and the batch would
        // never end.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 1, 10000);
        f.panel->releaseHeld();
        QVERIFY(f.recorder->waitFor("storeDataChanged", 1, 10000));
        QCOMPARE(f.panel->requestCount("GET", Catalogue), 1);
        QCOMPARE(f.panel->requestCount("GET", SiteConfig), 1);
        QCOMPARE(f.recorder->count("storeDataChanged"), 1);
    }

    // Every part is aged by the same time after a full load; the windows decide what is asked again.
    void freshness_data() {
        // Ages are in milliseconds. The rows sit on both sides of each limit: the user's parts go
        // stale at 600000 (ten minutes), the site configuration at 1800000 (half an hour). The
        // limit itself already counts as stale, so 599999 asks for nothing and 600000 asks for the
        // two user parts.
        QTest::addColumn<qint64>("age");
        QTest::addColumn<int>("siteRequests");
        QTest::addColumn<int>("userRequests");
        QTest::newRow("just under ten minutes") << qint64(599999) << 0 << 0;
        QTest::newRow("ten minutes") << qint64(600000) << 0 << 1;
        QTest::newRow("just under half an hour") << qint64(1799999) << 0 << 1;
        QTest::newRow("half an hour") << qint64(1800000) << 1 << 1;
        // A clock moved back by an hour gives a negative age, which counts as fresh, so a
        // corrected system clock doesn't cause a reload.
        QTest::newRow("clock set back") << qint64(-3600000) << 0 << 0;
    }
    void freshness() {
        QFETCH(qint64, age);
        QFETCH(int, siteRequests);
        QFETCH(int, userRequests);
        f.serveStoreData();
        QVERIFY(f.loadAll());
        // The first load has left its own requests and signals. Both records are emptied so that
        // the counts below cover the second call alone.
        f.panel->clearRequests();
        f.recorder->clear();

        // Only the fixture's clock moves, so half an hour passes without any waiting.
        f.clockMs += age;
        QVERIFY(f.store->ensureStoreData());
        // With nothing to ask for, storeDataChanged comes before ensureStoreData returns, hence no
        // wait in this branch.
        if (siteRequests + userRequests == 0) {
            // Nothing stale: answered at once, the loading flag untouched.
            QCOMPARE(f.recorder->names(), QStringList({"storeDataChanged"}));
        } else {
            QVERIFY(f.recorder->waitFor("storeDataChanged", 1, 10000));
            QCOMPARE(endOf(2), QStringList({"isLoadingChanged", "storeDataChanged"}));
        }
        QCOMPARE(f.panel->requestCount("GET", SiteConfig), siteRequests);
        QCOMPARE(f.panel->requestCount("GET", Catalogue), userRequests);
        QCOMPARE(f.panel->requestCount("GET", PaymentMethods), userRequests);
    }

    // Each part keeps its own time stamp. All load at 0, the methods and the site configuration
    // are fetched again at 300000, and the check comes at 600000: the catalogue is then ten
    // minutes old and stale, the methods only five and still fresh.
    void onlyTheCatalogueStale() {
        f.serveStoreData();
        QVERIFY(f.loadAll());
        f.clockMs += 300000;
        // Passing true sends the request although the cached list is still fresh. Without it the
        // stamp would stay at 0 and the methods would be stale at the end as well.
        QVERIFY(f.store->fetchPaymentMethods(true));
        QVERIFY(f.store->fetchSiteConfig(true));
        f.clockMs += 300000;
        f.panel->clearRequests();
        f.recorder->clear();
        QVERIFY(f.store->ensureStoreData());
        QVERIFY(f.recorder->waitFor("storeDataChanged", 1, 10000));
        // With a single part in the batch the order is certain, so the whole list of signals can
        // be compared.
        QCOMPARE(f.recorder->names(), QStringList({"isLoadingChanged", "subscriptionsChanged",
                                                   "isLoadingChanged", "storeDataChanged"}));
        QCOMPARE(f.panel->requestCount(), 1);
        QCOMPARE(f.panel->requestCount("GET", Catalogue), 1);
    }

    // The clock doesn't move in this test. The user's parts are asked for again because they were
    // loaded for another account, while the site configuration stays cached across the change.
    void anotherAccountMakesUserPartsStale() {
        f.serveStoreData();
        QVERIFY(f.loadAll());
        // Signing in as someone else over a running session.
        QVERIFY(f.signIn(kRenewed, QStringLiteral("other@example.com")));
        f.panel->clearRequests();
        f.recorder->clear();
        QVERIFY(f.loadAll());
        QCOMPARE(f.panel->requestCount("GET", SiteConfig), 0);
        QCOMPARE(f.panel->requestCount("GET", Catalogue), 1);
        QCOMPARE(f.panel->requests("GET", Catalogue).value(0).header("Authorization"), kRenewed.toUtf8());
        QCOMPARE(f.panel->requestCount("GET", PaymentMethods), 1);
        QCOMPARE(endOf(2), QStringList({"isLoadingChanged", "storeDataChanged"}));
        QVERIFY(f.store->hasStoreData());
    }

    // An expired session on the catalogue or the methods: one recovery, one repeat with the new token.
    void expiredSessionInBatch_data() {
        // Each row gives the path whose session expires, the replies queued for it in order, the
        // answer to the sign-in that renews the session, how many requests that path should see,
        // and the error expected at the end.
        QTest::addColumn<QString>("path");
        QTest::addColumn<ReplyList>("replies");
        QTest::addColumn<FakePanelReply>("renewal");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error"); // "" when the repeat succeeds

        const FakePanelReply renewed = FakePanelReply::success(QJsonObject{{"token", kRenewed}});
        const FakePanelReply plans = listReply({catalogPlan(1, "Basic")});
        const FakePanelReply methods = listReply({paymentMethod(4, "Alipay", "alipay")});
        QTest::newRow("invalid access, mixed case")
            << Catalogue << ReplyList{FakePanelReply::envelope("Invalid Access"), plans} << renewed << 2
            << "";
        QTest::newRow("chinese") << Catalogue
                                 << ReplyList{FakePanelReply::envelope(QStringLiteral("请先登录")), plans}
                                 << renewed << 2 << "";
        QTest::newRow("http 401") << Catalogue << ReplyList{FakePanelReply::error(401, "expired"), plans}
                                  << renewed << 2 << "";
        QTest::newRow("methods 403") << PaymentMethods << ReplyList{FakePanelReply::error(403, "no"), methods}
                                     << renewed << 2 << "";
        // The limit of one repeat: the second refusal is reported as a failure and starts no
        // further recovery, so there are two requests but still one sign-in.
        QTest::newRow("refused again")
            << Catalogue
            << ReplyList{FakePanelReply::envelope("login first"), FakePanelReply::envelope("login first")}
            << renewed << 2 << "login first";
        // Without a new token there is nothing to repeat with, so the path sees one request. The
        // reported text is the panel's first answer, not the reason the renewal was refused.
        QTest::newRow("renewal refused")
            << PaymentMethods << ReplyList{FakePanelReply::envelope("invalid access")}
            << FakePanelReply::envelope("wrong password") << 1 << "invalid access";
    }
    void expiredSessionInBatch() {
        QFETCH(QString, path);
        QFETCH(ReplyList, replies);
        QFETCH(FakePanelReply, renewal);
        QFETCH(QString, error);
        // The standing replies must be there too: they serve the parts the row doesn't touch,
        // while the queued ones are used up first on the row's own path.
        f.serveStoreData();
        for (const FakePanelReply& reply : replies)
            f.panel->enqueueReply("GET", path, reply);
        f.panel->enqueueReply("POST", Login, renewal);
        // True for the failing rows as well: it tells that the batch reached its end, not that
        // every part succeeded.
        QVERIFY(f.loadAll());

        const QList<FakePanelRequest> requests = f.panel->requests("GET", path);
        // QTEST compares with the row's "requests" column directly, which is why that column has
        // no QFETCH above.
        QTEST(int(requests.size()), "requests");
        QCOMPARE(f.panel->requestCount("POST", Login), 1);
        QCOMPARE(requests.value(0).header("Authorization"), kSession.toUtf8());
        if (requests.size() > 1)
            QCOMPARE(requests[1].header("Authorization"), kRenewed.toUtf8());
        QCOMPARE(f.recorder->count("storeDataChanged"), 1);
        if (error.isEmpty()) {
            QCOMPARE(f.recorder->count("operationFailed"), 0);
            QVERIFY(f.store->hasStoreData());
        } else {
            QCOMPARE(f.recorder->arguments("operationFailed").value(0).toString(), error);
            QVERIFY(!f.store->hasStoreData());
        }
    }

    // The single fetches repeat only after a panel message, never after an HTTP status.
    void singleFetchRecovery() {
        // The same status recovers the session inside a batch. Here it ends the fetch at once with
        // the expiry text and no sign-in request.
        f.panel->enqueueReply("GET", Catalogue, FakePanelReply::error(401, "expired"));
        // The single fetches are synchronous: the result and all signals are there when the call
        // returns, so nothing is waited for.
        QVERIFY(!f.store->fetchSubscriptions());
        QCOMPARE(f.recorder->names(),
                 QStringList({"isLoadingChanged", "isLoadingChanged", "operationFailed"}));
        QCOMPARE(f.recorder->arguments("operationFailed").value(0).toString(), kAuthExpired);
        QCOMPARE(f.panel->requestCount("GET", Catalogue), 1);
        QCOMPARE(f.panel->requestCount("POST", Login), 0);

        f.recorder->clear();
        f.panel->enqueueReply("GET", Catalogue, FakePanelReply::envelope("invalid access"));
        f.panel->enqueueReply("POST", Login, FakePanelReply::success(QJsonObject{{"token", kRenewed}}));
        f.panel->enqueueReply("GET", Catalogue, listReply({catalogPlan(3, "Repeated")}));
        QVERIFY(f.store->fetchSubscriptions());
        // The flag goes up and down once although the catalogue is asked for twice, so it stays up
        // through the recovery. Unlike in a batch, the part's own signal comes after the flag has
        // gone down.
        QCOMPARE(f.recorder->names(), QStringList({"isLoadingChanged", "isLoadingChanged",
                                                   "subscriptionsChanged", "storeDataChanged"}));
        // Index 2 is the repeat: the requests weren't cleared, so index 0 is the one answered with
        // 401 and index 1 the one refused by message.
        QCOMPARE(f.panel->requests("GET", Catalogue).value(2).header("Authorization"), kRenewed.toUtf8());
        QCOMPARE(f.store->subscriptionNames(), QStringList({"Repeated"}));
    }

    void failuresKeepOldData_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("error");
        // When the panel gives no text, the store puts in its own, naming the part that failed. A
        // text from the panel is passed on unchanged, as the "Maintenance" row shows.
        QTest::newRow("empty msg") << FakePanelReply::envelope(QString())
                                   << "Failed to fetch payment methods";
        QTest::newRow("not json") << FakePanelReply::raw("<html>") << "Server error, please try again later";
        QTest::newRow("panel text") << FakePanelReply::envelope("Maintenance") << "Maintenance";
        QTest::newRow("server error")
            << FakePanelReply::error(502, "bad gateway") << "Server error, please try again later";
    }
    void failuresKeepOldData() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, error);
        f.serveStoreData(QStringLiteral("€"));
        QVERIFY(f.loadAll());
        f.recorder->clear();
        f.panel->setReply("GET", PaymentMethods, reply);
        f.panel->setReply("GET", SiteConfig, FakePanelReply::envelope(QString()));
        f.panel->setReply("GET", Catalogue, FakePanelReply::drop());
        // A refresh is needed here: the caches were filled a moment ago, so ensureStoreData would
        // answer from them and never meet the failing replies.
        QVERIFY(f.store->refreshStoreData());
        QVERIFY(f.recorder->waitFor("storeDataChanged", 1, 10000));
        // Each failed part reports on its own, before the one end of the batch.
        QCOMPARE(f.recorder->count("operationFailed"), 3);
        // The three failures may come in any order, so they are collected and searched. The text
        // for the dropped catalogue connection isn't checked, only that it was reported.
        QStringList errors;
        for (int i = 0; i < 3; ++i)
            errors.append(f.recorder->arguments("operationFailed", i).value(0).toString());
        QVERIFY(errors.contains(error));
        QVERIFY(errors.contains(QStringLiteral("Failed to fetch site config")));
        QCOMPARE(endOf(2), QStringList({"isLoadingChanged", "storeDataChanged"}));
        QCOMPARE(f.store->currencySymbol(), QStringLiteral("€"));
        QCOMPARE(f.store->paymentMethodNames(), QStringList({"Alipay"}));
        QVERIFY(f.store->hasBalancePaymentMethod());
        QVERIFY(f.store->hasStoreData());
        // The failed state and the old list exist side by side: the flag tells about the last
        // fetch, so it can't be read as "no methods available".
        QVERIFY(f.store->paymentMethodsFailed());
    }

    // Payment methods that failed before any came are not an empty list: the failure stays said until the
    // panel lists them, or the user's data goes.
    void paymentMethodsFailure_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<bool>("batch");
        QTest::newRow("HTTP 500") << FakePanelReply::error(500, "boom") << true;
        QTest::newRow("error msg") << FakePanelReply::envelope("Maintenance") << true;
        QTest::newRow("HTML with 200") << FakePanelReply::raw("<html><body>oops</body></html>", 200, "text/html")
                                       << true;
        QTest::newRow("connection reset") << FakePanelReply::drop() << true;
        QTest::newRow("HTTP 500, single fetch") << FakePanelReply::error(500, "boom") << false;
        QTest::newRow("connection reset, single fetch") << FakePanelReply::drop() << false;
    }
    void paymentMethodsFailure() {
        QFETCH(FakePanelReply, reply);
        QFETCH(bool, batch);
        // Counts the changes of the failed flag over the whole test, so that a signal sent without
        // a real change would also show up in the final count.
        QSignalSpy changes(f.store.get(), &StoreHandler::paymentMethodsFailedChanged);
        f.serveStoreData();
        f.panel->setReply("GET", PaymentMethods, reply);
        // A batch ends normally even when this part fails, while the single fetch returns the
        // failure itself, hence the opposite expectations.
        if (batch)
            QVERIFY(f.loadAll());
        else
            QVERIFY(!f.store->fetchPaymentMethods(true));
        QVERIFY(f.store->paymentMethodsFailed());
        QVERIFY(!f.store->hasPaymentMethods());
        QCOMPARE(f.store->paymentMethodCount(), 0);

        f.serveStoreData();
        // The failed fetch left nothing fresh behind, so the methods are asked for again though
        // the clock hasn't moved.
        QVERIFY(f.loadAll());
        QVERIFY(!f.store->paymentMethodsFailed());
        QCOMPARE(f.store->paymentMethodNames(), QStringList({"Alipay"}));

        f.panel->setReply("GET", PaymentMethods, FakePanelReply::error(500, "boom"));
        QVERIFY(!f.store->fetchPaymentMethods(true));
        QVERIFY(f.store->paymentMethodsFailed());
        f.auth->logout();
        QVERIFY(!f.store->paymentMethodsFailed());
        // Four changes: set by the first failure, cleared by the good reload, set by the second
        // failure, cleared by the sign-out.
        QCOMPARE(changes.count(), 4);
    }

    void signedOutCalls() {
        f.auth->logout();
        f.recorder->clear();
        f.panel->clearRequests();
        QVERIFY(!f.store->ensureStoreData());
        QVERIFY(!f.store->refreshStoreData());
        QVERIFY(!f.store->fetchSubscriptions());
        QVERIFY(!f.store->fetchPaymentMethods());
        // Each of the four refused calls reports its own failure, and all are refused before a
        // request goes out.
        QCOMPARE(f.recorder->count("operationFailed"), 4);
        QCOMPARE(f.recorder->lastArguments("operationFailed").value(0).toString(), kNotLoggedIn);
        QCOMPARE(f.panel->requestCount(), 0);
        // The site configuration needs no account.
        f.serveStoreData();
        QVERIFY(f.store->fetchSiteConfig());
        // Answered from the configuration fetched just before, so the panel still counts one
        // request for the two calls.
        QVERIFY(f.store->ensureSiteConfig());
        QCOMPARE(f.panel->requestCount("GET", SiteConfig), 1);
        QVERIFY(f.store->hasSiteConfig());
    }

    // A sign-out ends a running batch at once; its late replies change nothing and report nothing.
    void signOutDuringBatch() {
        f.serveStoreData();
        f.panel->enqueueReply("GET", SiteConfig, siteReply("€").withHold());
        f.panel->enqueueReply("GET", Catalogue, listReply({catalogPlan(1, "Late")}).withHold());
        // This reply would start a recovery if it were still handled after the sign-out. The check
        // for no sign-in requests below relies on it.
        f.panel->enqueueReply("GET", PaymentMethods, FakePanelReply::envelope("invalid access").withHold());
        QVERIFY(f.store->ensureStoreData());
        // All three requests must be waiting at the panel before the sign-out, or some part might
        // not yet be under way when the batch is ended.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 3, 10000);
        f.auth->logout();
        // The sign-out supplies the last two signals itself. No part had landed, so none is
        // announced as changed.
        QCOMPARE(f.recorder->names(),
                 QStringList({"isLoadingChanged", "isLoadingChanged", "storeDataChanged"}));
        f.recorder->clear();

        f.panel->releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 0, 10000);
        // A held count of zero speaks only for the panel. The barrier comes before the check for
        // silence, which would prove little if the client had not yet dealt with the late replies.
        f.barrier();
        QCOMPARE(f.recorder->names(), QStringList());
        QCOMPARE(f.panel->requestCount("POST", Login), 0);
        QCOMPARE(f.store->currencySymbol(), QStringLiteral("$"));
        QVERIFY(f.store->subscriptionNames().isEmpty());
        QVERIFY(!f.store->isLoading());
    }

    // A sign-out asked for while the session is being recovered comes once the renewal's wait is over:
    // the part repeated with the renewed token is dropped, and no failure is reported for it.
    void signOutDuringRecovery() {
        f.serveStoreData();
        f.panel->enqueueReply("GET", Catalogue, FakePanelReply::envelope("invalid access"));
        AuthHandler* auth = f.auth;
        // The handler runs when the renewal request arrives, which places the sign-out exactly
        // inside the recovery's wait. The renewal itself still succeeds, so the catalogue is
        // repeated before its result is dropped.
        f.panel->setHandler("POST", Login, [auth](const FakePanelRequest&) {
            auth->logout();
            return FakePanelReply::success(QJsonObject{{"token", kRenewed}});
        });
        QVERIFY(f.store->ensureStoreData());
        // The three waits follow the sequence: the renewal is asked for, the sign-out takes
        // effect, the repeated catalogue request reaches the panel. Only then do the checks that
        // nothing changed have a meaning.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->requestCount("POST", Login), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.auth->isLoggedIn(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->requestCount("GET", Catalogue), 2, 10000);
        f.barrier();
        f.barrier();
        QCOMPARE(f.recorder->count("operationFailed"), 0);
        QCOMPARE(f.recorder->count("subscriptionsChanged"), 0);
        QVERIFY(f.store->subscriptionNames().isEmpty());
        QVERIFY(!f.store->isLoading());
    }

    // A sign-out asked for while a synchronous call waits comes once the call has returned: the call ends
    // as it would have, then nothing of the account's reply stays.
    void syncReplyAfterSignOutIsDropped_data() {
        QTest::addColumn<int>("call");
        QTest::newRow("catalogue") << 0;
        QTest::newRow("payment methods") << 1;
        QTest::newRow("price") << 2;
    }
    void syncReplyAfterSignOutIsDropped() {
        QFETCH(int, call);
        AuthHandler* auth = f.auth;
        // Builds a panel handler that signs out while the client is still waiting, then gives the
        // reply. The handler is called after this lambda has returned, so the inner one must hold
        // copies of the pointer and the reply, not references.
        const auto signOutThen = [auth](FakePanelReply reply) {
            return [auth, reply](const FakePanelRequest&) {
                auth->logout();
                return reply;
            };
        };
        f.panel->setHandler("GET", Catalogue, signOutThen(listReply({catalogPlan(1, "Old account")})));
        f.panel->setHandler("GET", PaymentMethods,
                            signOutThen(listReply({paymentMethod(4, "Alipay", "alipay")})));
        f.panel->setHandler("POST", Pre,
                            signOutThen(FakePanelReply::success(QJsonObject{{"price", 100}, {"amount", 100}})));
        // The row's number picks the synchronous call: 0 the catalogue, 1 the payment methods, and
        // anything else the price of an order.
        const bool result = call == 0   ? f.store->fetchSubscriptions()
                            : call == 1 ? f.store->fetchPaymentMethods()
                                        : f.store->preCreateOrder(1, 1, 4);
        QVERIFY(result);
        // Still signed in right after the call although logout() was called during it. The
        // sign-out takes effect once the event loop runs again, which the next line waits for.
        QVERIFY(f.auth->isLoggedIn());
        QTRY_VERIFY_WITH_TIMEOUT(!f.auth->isLoggedIn(), 10000);
        QVERIFY(f.store->subscriptionNames().isEmpty() && f.store->paymentMethodNames().isEmpty());
        QCOMPARE(f.store->calculatedPrice(), 0.0);
        // Asks with the same three arguments as preCreateOrder, so a preview left over from the
        // old account's price would be found here.
        QVERIFY(f.store->getOrderPreview(1, 1, 4).isEmpty());
        QVERIFY(!f.store->isLoading());
    }

    // The per-user data goes on every change of the signed-in state; only what was there is announced.
    void dropOfUserData() {
        f.serveStoreData();
        QVERIFY(f.loadAll());
        f.panel->setReply("POST", Pre,
                          FakePanelReply::success(QJsonObject{{"price", 1000}, {"amount", 900}}));
        QVERIFY(f.store->preCreateOrder(1, 1, 4));
        // Keeps the second batch open, so that the sign-out meets loaded data, a price and a
        // running batch all at once.
        f.panel->enqueueReply("GET", Catalogue, listReply({}).withHold());
        // The user's parts have aged (a full reload would empty the previews by itself).
        f.clockMs += 600000;
        QVERIFY(f.store->ensureStoreData());
        QVERIFY(f.store->isLoading());
        // Read just before the sign-out, since the check below is for exactly one step up from
        // here, not for a fixed number.
        const int revision = f.store->orderPreviewRevision();
        f.recorder->clear();

        f.auth->logout();
        // No request is waiting synchronously, so the sign-out acts at once and the order is
        // fixed: the dropped data is announced first, then the loading flag, and the end signal
        // last, when listeners can read the emptied state.
        QCOMPARE(f.recorder->names(),
                 QStringList({"subscriptionsChanged", "paymentMethodsChanged", "preOrderChanged",
                              "orderPreviewChanged", "isLoadingChanged", "storeDataChanged"}));
        QCOMPARE(f.store->orderPreviewRevision(), revision + 1);
        QVERIFY(f.store->getOrderPreview(1, 1, 4).isEmpty());
        QCOMPARE(f.store->calculatedAmount(), 0.0);
        QVERIFY(!f.store->hasStoreData() && !f.store->hasBalancePaymentMethod());
        // The site configuration and its currency symbol outlive the sign-out, as they don't
        // depend on the account.
        QVERIFY(f.store->hasSiteConfig());
        QCOMPARE(f.store->currencySymbol(), QStringLiteral("¥"));

        // Nothing left: only the end signal.
        f.recorder->clear();
        // Signing in is a change of the signed-in state too and runs the same drop, but there is
        // nothing left to announce.
        QVERIFY(f.signIn(kRenewed, kEmail));
        QCOMPARE(f.recorder->names(), QStringList({"storeDataChanged"}));
        f.panel->releaseHeld();
    }

    // The loading flag is one flag: a single fetch that ends during a batch clears it.
    void loadingIsOneFlag() {
        f.serveStoreData();
        f.panel->enqueueReply("GET", Catalogue, listReply({}).withHold());
        QVERIFY(f.store->ensureStoreData());
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->heldCount(), 1, 10000);
        // This call waits for its own reply while the batch is still open. When it ends it clears
        // the shared flag, so a false isLoading() doesn't prove that no batch is running.
        QVERIFY(f.store->fetchSiteConfig(true));
        QVERIFY(!f.store->isLoading());
        // The batch's other two parts have landed (a busy machine may deliver them after the single
        // fetch): only the held catalogue is left.
        QTRY_VERIFY_WITH_TIMEOUT(f.recorder->count("paymentMethodsChanged") == 1 &&
                                     f.recorder->count("siteConfigChanged") == 2,
                                 10000);
        f.recorder->clear();
        f.panel->releaseHeld();
        QVERIFY(f.recorder->waitFor("storeDataChanged", 1, 10000));
        // The flag was already down, so the end of the batch changes nothing there and sends no
        // isLoadingChanged. Code that must know when a batch ends has to listen for
        // storeDataChanged.
        QCOMPARE(f.recorder->names(), QStringList({"subscriptionsChanged", "storeDataChanged"}));
    }
};

// Gives the test a core application without a GUI, which is enough for the event loop the replies
// and timed waits need. The moc include after it is required because the Q_OBJECT class is defined
// in a source file, not in a header.
QTEST_GUILESS_MAIN(StoreLoadingTest)
#include "tst_storeloading.moc"
