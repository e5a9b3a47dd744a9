// The announcement back end against the fake panel: both lists, their filters and order, the popup
// fetch after a sign-in, failures, and replies that arrive after the session changed.
#include "announcementHandler.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "panelseam.h"
#include "readersettled.h"
#include "signalrecorder.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

// Lets the data tables below carry a whole panel reply as a column.
Q_DECLARE_METATYPE(FakePanelReply)

namespace {

const QString kList = QStringLiteral("/v1/public/announcement/list");
const QString kLogin = QStringLiteral("/v1/auth/login");

// One timestamp goes out as text and the other as a number, so the handler meets both forms;
// listsFilterAndOrder() expects the text one back as a double.
QJsonObject entry(int id, bool show, bool pinned, bool popup) {
    return {{"id", id}, {"title", QStringLiteral("News %1").arg(id)}, {"content", "<p>Body</p>"},
            {"show", show}, {"pinned", pinned}, {"popup", popup}, {"created_at", "1700000000"},
            {"updated_at", 1700000500}};
}

// The total is the number of entries given, hidden ones included.
FakePanelReply listReply(const QJsonArray& entries) {
    return FakePanelReply::success(QJsonObject{{"total", entries.size()}, {"announcements", entries}});
}

// Reads the list through its count and index getters, in the order they give, so comparing the
// result checks content and order together.
QList<int> ids(AnnouncementHandler& handler, bool page) {
    QList<int> list;
    const int count = page ? handler.pageAnnouncementCount() : handler.popupAnnouncementCount();
    for (int i = 0; i < count; ++i)
        list.append((page ? handler.getPageAnnouncement(i) : handler.getPopupAnnouncement(i)).value("id").toInt());
    return list;
}

} // namespace

// init() gives each test its own panel, seam, handler and recorder. The AuthHandler and the shared
// access manager live on between tests, so cleanup() has to undo what a test did to those two.
class AnnouncementHandlerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<AnnouncementHandler> handler;
    std::unique_ptr<SignalRecorder> recorder;
    // Every reply the shared access manager has finished: the asynchronous popup fetch has been
    // handled once its reply is counted here and the panel reader has settled.
    int listRepliesFinished = 0;
    // Borrowed from getInstance() in initTestCase(); nothing here deletes it.
    AuthHandler* auth = nullptr;

    // Queues one login reply and signs in against it. The token is what later requests carry in
    // their Authorization header. QVERIFY returns from this helper only: a failed sign-in marks
    // the test as failed, but the caller goes on.
    void signIn(const QString& email = QStringLiteral("user@example.com"), const QString& token = QStringLiteral("s1")) {
        panel->enqueueReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", token}}));
        QVERIFY(auth->login(email, QStringLiteral("pw")));
    }

    // The message of the latest operationFailed; value(0) reads an empty argument list as an empty
    // string instead of asserting.
    QString failure() const { return recorder->lastArguments("operationFailed").value(0).toString(); }

private slots:
    // The credential store is installed before the AuthHandler is first asked for here, so
    // whatever that reads when it is made comes from the test's store.
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        auth = AuthHandler::getInstance();
    }

    // The handler exists before the sign-in, so it hears of it and starts its popup fetch. That
    // fetch is waited out and its request cleared before the recorder is made: a test starts
    // signed in, with no requests counted and no signals recorded.
    void init() {
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        handler = std::make_unique<AnnouncementHandler>();
        listRepliesFinished = 0;
        // The comparison adds 1 for a reply from the list address and 0 for another one, such as
        // the login's.
        connect(NetworkHandler::getDirectInstance()->accessManager(), &QNetworkAccessManager::finished, this,
                [this](QNetworkReply* reply) { listRepliesFinished += reply->url().path().endsWith(kList); });
        // The popup fetch that each sign-in starts answers with an empty list unless a test says otherwise.
        panel->setReply("GET", kList, listReply({}));
        signIn();
        QTRY_COMPARE_WITH_TIMEOUT(listRepliesFinished, 1, 10000);
        QVERIFY(panelReaderSettled(handler.get()));
        panel->clearRequests();
        recorder = std::make_unique<SignalRecorder>(handler.get());
        // The failed state of the page list has tests of its own.
        recorder->leaveOut("pageAnnouncementsFailedChanged");
    }

    // The test object outlives each test, so without the disconnect the next init() would add a
    // second connection and count each list reply twice. The sign-out comes while the panel and
    // handler still exist, and leaves the next init() to start from a signed-out state.
    void cleanup() {
        recorder.reset();
        disconnect(NetworkHandler::getDirectInstance()->accessManager(), nullptr, this, nullptr);
        auth->logout();
        handler.reset();
        seam.reset();
        panel.reset();
    }

    // The panel gives the same five entries to both requests, so the choice is the handler's own.
    // Entry 5 is hidden and appears in neither list. The page shows the pinned 2 and 4 before 1
    // and 3, keeping the reply's order within each group; the popups are 2 and 3, since 4 is
    // pinned but no popup.
    void listsFilterAndOrder() {
        panel->setReply("GET", kList,
                        listReply({entry(1, true, false, false), entry(2, true, true, true), entry(3, true, false, true),
                                   entry(4, true, true, false), entry(5, false, true, true)}));
        QVERIFY(handler->fetchPageAnnouncements());
        QVERIFY(handler->fetchPopupAnnouncements());
        QCOMPARE(ids(*handler, true), (QList<int>{2, 4, 1, 3}));
        QCOMPARE(ids(*handler, false), (QList<int>{2, 3}));
        const QList<FakePanelRequest> requests = panel->requests("GET", kList);
        QCOMPARE(requests.at(0).query, QStringLiteral("page=1&size=50"));
        QCOMPARE(requests.at(1).query, QStringLiteral("page=1&size=10&popup=true"));
        QCOMPARE(requests.at(0).header("Authorization"), QByteArray("s1"));
        // Each fetch turns loading on and off before it announces its list, so whoever reacts to
        // the new list finds loading already over.
        QCOMPARE(recorder->names(), (QStringList{"isLoadingChanged", "isLoadingChanged", "pageAnnouncementsChanged",
                                                 "isLoadingChanged", "isLoadingChanged", "popupAnnouncementsChanged"}));
        const QVariantMap map = handler->getPageAnnouncement(0);
        // Eight keys, as many as entry() sends.
        QCOMPARE(map.size(), 8);
        QCOMPARE(map.value("created_at").typeId(), QMetaType::Double);
        QCOMPARE(map.value("created_at").toDouble(), 1700000000.0);
        // The list holds four entries, so -1 and 4 lie just outside its two ends and must give an
        // empty map.
        QVERIFY(handler->getPageAnnouncement(-1).isEmpty());
        QVERIFY(handler->getPageAnnouncement(4).isEmpty());
    }

    // A list longer than the window keeps: the first notices the list would show, pinned first, their
    // titles and texts cut with a mark; hidden entries count for nothing.
    void listsPastTheLimit_data() {
        // `cut` speaks of the page list: it is true when 1 + shown + pinnedLate exceeds the limit.
        // Hidden entries have no part in that sum.
        QTest::addColumn<int>("hidden");    // hidden entries before the shown ones
        QTest::addColumn<int>("shown");     // shown, popup, unpinned entries
        QTest::addColumn<int>("pinnedLate"); // then shown, pinned entries
        QTest::addColumn<bool>("cut");
        const int limit = PanelLimit::Notices;
        // One more, pinned and popup, with a long title stands first in the reply.
        QTest::newRow("at the limit") << 0 << limit - 1 << 0 << false;
        // With the long-titled entry this makes limit + 1, the smallest list that must lose one.
        QTest::newRow("one past") << 0 << limit << 0 << true;
        // The hidden entries stand before nearly all the shown ones, so a reader that stopped
        // after the first `limit` entries of the reply would miss those.
        QTest::newRow("hidden ones do not count") << 3 * limit << limit - 1 << 0 << false;
        // The five pinned entries end the reply, far past the limit, and must still move up to
        // follow the long-titled one.
        QTest::newRow("pinned ones past the limit come first") << 0 << 2 * limit << 5 << true;
        // The pinned entries fill the page by themselves, so the one unpinned entry drops out of
        // it, yet it stays in the popup list, which here has only two.
        QTest::newRow("pinned ones alone past the limit") << 0 << 1 << limit + 1 << true;
    }

    // Ids follow the order of making: first the hidden entries, then the shown, then the late
    // pinned ones. The long-titled entry takes the last id although it is put first in the reply.
    // With 0 hidden, 1 shown and 2 pinned, the reply's ids would run 4, 1, 2, 3 and the page would
    // show 4, 2, 3, 1.
    void listsPastTheLimit() {
        QFETCH(int, hidden);
        QFETCH(int, shown);
        QFETCH(int, pinnedLate);
        QFETCH(bool, cut);
        QJsonArray list;
        int id = 0;
        for (int i = 0; i < hidden; ++i)
            list.append(entry(++id, false, true, true));
        for (int i = 0; i < shown; ++i)
            list.append(entry(++id, true, false, true));
        for (int i = 0; i < pinnedLate; ++i)
            list.append(entry(++id, true, true, false));
        QJsonObject longTitle = entry(++id, true, true, true);
        longTitle["title"] = QString(PanelLimit::Name * 10, QLatin1Char('t'));
        longTitle["content"] = "<p>" + QString(PanelLimit::NoticeText * 10, QLatin1Char('c')) + "</p>";
        list.prepend(longTitle);
        panel->setReply("GET", kList, listReply(list));
        QVERIFY(handler->fetchPageAnnouncements());
        QVERIFY(handler->fetchPopupAnnouncements());

        const int limit = PanelLimit::Notices;
        QCOMPARE(handler->pageAnnouncementCount(), std::min(limit, 1 + shown + pinnedLate));
        QCOMPARE(handler->pageAnnouncementsCut(), cut);
        const QList<int> page = ids(*handler, true);
        // `id` still holds the last number given, that of the long-titled entry, which leads as
        // the first pinned one. The late pinned ids follow, then the unpinned, and the comparison
        // takes only the first `limit` of them.
        QList<int> expected{id};
        for (int i = 0; i < pinnedLate; ++i)
            expected.append(hidden + shown + 1 + i);
        for (int i = 0; i < shown; ++i)
            expected.append(hidden + 1 + i);
        QCOMPARE(page, expected.mid(0, limit));
        // The late pinned entries are no popups, so they do not count here.
        QCOMPARE(handler->popupAnnouncementCount(), std::min(limit, 1 + shown));
        // After the long-titled entry there is room for limit - 1 shown ones, whose ids start at
        // hidden + 1. The last is therefore hidden + limit - 1, or hidden + shown when they all
        // fit. With a limit of 10, 0 hidden and 20 shown it would be 9.
        QCOMPARE(ids(*handler, false).constLast(), std::min(hidden + shown, hidden + limit - 1));
        const QString title = handler->getPageAnnouncement(0).value("title").toString();
        // A cut title keeps one character less than the limit and ends with the mark.
        QCOMPARE(title, QString(PanelLimit::Name - 1, QLatin1Char('t')) + PanelLimit::CutMark);
        // The text of its markup cut too, by the markup's own reader.
        const QString content = handler->getPageAnnouncement(0).value("content").toString();
        QVERIFY(content.contains(PanelLimit::CutMark));
        QVERIFY2(content.size() < PanelLimit::NoticeText + 100, qPrintable(QString::number(content.size())));

        // A new list that fits says nothing was cut; so does a sign-out.
        panel->setReply("GET", kList, listReply({entry(1, true, false, false)}));
        QVERIFY(handler->fetchPageAnnouncements());
        QVERIFY(!handler->pageAnnouncementsCut());
        // Only the rows that were cut can show that a sign-out clears the flag. The long list is
        // fetched again first, because the short one above has just reset it.
        if (cut) {
            panel->setReply("GET", kList, listReply(list));
            QVERIFY(handler->fetchPageAnnouncements());
            auth->logout();
            QVERIFY(!handler->pageAnnouncementsCut());
        }
    }

    // An empty `error` means the fetch should succeed. A message from the panel is passed on as it
    // is, and an empty one gives way to the fetch's own text. A body that cannot be read is
    // reported like a 502, even when it came with 200.
    void pageFetchOutcomes_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("success, an empty list") << listReply({}) << "";
        // What cannot be read is no list at all, not an empty one.
        QTest::newRow("success without data") << FakePanelReply::success() << "Server error, please try again later";
        QTest::newRow("panel message") << FakePanelReply::envelope("Maintenance") << "Maintenance";
        QTest::newRow("empty message") << FakePanelReply::envelope("") << "Failed to fetch announcements";
        QTest::newRow("HTML with 200") << FakePanelReply::raw("<html><body>oops</body></html>", 200, "text/html")
                                       << "Server error, please try again later";
        QTest::newRow("HTTP 401") << FakePanelReply::error(401, "invalid access")
                                  << "Authentication expired, please log in again";
        QTest::newRow("HTTP 502") << FakePanelReply::error(502, "bad gateway") << "Server error, please try again later";
    }

    // A list of one entry is loaded first, so both outcomes show: an empty answer must replace it,
    // leaving 0, and a failure must keep it, leaving 1. Since that first load succeeded,
    // hasFetchedPageAnnouncements() stays true after a failure as well.
    void pageFetchOutcomes() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, error);
        panel->setReply("GET", kList, listReply({entry(1, true, false, false)}));
        QVERIFY(handler->fetchPageAnnouncements());
        recorder->clear();
        panel->setReply("GET", kList, reply);
        QCOMPARE(handler->fetchPageAnnouncements(), error.isEmpty());
        QCOMPARE(panel->requestCount("GET", kList), 2);
        QVERIFY(handler->hasFetchedPageAnnouncements());
        QCOMPARE(handler->pageAnnouncementsFailed(), !error.isEmpty());
        QVERIFY(!handler->isLoading());
        if (error.isEmpty()) {
            QCOMPARE(recorder->names(), (QStringList{"isLoadingChanged", "isLoadingChanged", "pageAnnouncementsChanged"}));
            QCOMPARE(handler->pageAnnouncementCount(), 0);
        } else {
            // No pageAnnouncementsChanged here: the list held before the failure is untouched.
            QCOMPARE(recorder->names(), (QStringList{"isLoadingChanged", "isLoadingChanged", "operationFailed"}));
            QCOMPARE(failure(), error);
            QCOMPARE(handler->pageAnnouncementCount(), 1);
        }
    }

    // A first load that failed is no empty list: the failure stays said, with nothing fetched, until the
    // panel answers or the session changes. Popup fetches have no part in it.
    void failedFirstLoad_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::newRow("HTTP 500") << FakePanelReply::error(500, "boom");
        QTest::newRow("error msg") << FakePanelReply::envelope("Maintenance");
        QTest::newRow("HTML with 200") << FakePanelReply::raw("<html><body>oops</body></html>", 200, "text/html");
        QTest::newRow("connection reset") << FakePanelReply::drop();
        QTest::newRow("timeout") << FakePanelReply::never();
    }
    void failedFirstLoad() {
        QFETCH(FakePanelReply, reply);
        // The recorder leaves this signal out, so it is counted apart.
        QSignalSpy changes(handler.get(), &AnnouncementHandler::pageAnnouncementsFailedChanged);
        panel->setReply("GET", kList, reply);
        // The row that is never answered gives up after 500 ms; the other rows pass 0. The setting
        // is static, so it is put back right after the fetch and does not reach the later ones.
        NetworkRequest::setTimeoutCapForTesting(reply.neverReply ? 500 : 0);
        QVERIFY(!handler->fetchPageAnnouncements());
        NetworkRequest::setTimeoutCapForTesting(0);
        QVERIFY(handler->pageAnnouncementsFailed());
        QVERIFY(!handler->hasFetchedPageAnnouncements());
        QCOMPARE(handler->pageAnnouncementCount(), 0);

        panel->setReply("GET", kList, listReply({entry(1, true, false, false), entry(2, true, false, false)}));
        // The panel answers well again, but a popup fetch must not clear the page list's failure;
        // only the page fetch after it does.
        QVERIFY(handler->fetchPopupAnnouncements());
        QVERIFY(handler->pageAnnouncementsFailed());
        QVERIFY(handler->fetchPageAnnouncements());
        QVERIFY(!handler->pageAnnouncementsFailed());
        QCOMPARE(handler->pageAnnouncementCount(), 2);

        panel->setReply("GET", kList, FakePanelReply::error(500, "boom"));
        QVERIFY(!handler->fetchPageAnnouncements());
        QVERIFY(handler->pageAnnouncementsFailed());
        auth->logout();
        QVERIFY(!handler->pageAnnouncementsFailed());
        // The flag rose at the first failure, fell at the good answer, rose at the second failure
        // and fell at the sign-out. The popup fetch added no change.
        QCOMPARE(changes.count(), 4);
    }

    // The second call is answered from what is held: it returns true with no request and no
    // signal. A sign-out forgets that, so the next call fetches again.
    void ensureFetchesOncePerSignIn() {
        QVERIFY(handler->ensurePageAnnouncements());
        recorder->clear();
        QVERIFY(handler->ensurePageAnnouncements());
        QCOMPARE(panel->requestCount("GET", kList), 1);
        QCOMPARE(recorder->count(), 0);
        auth->logout();
        QVERIFY(!handler->hasFetchedPageAnnouncements());
        signIn();
        QVERIFY(handler->ensurePageAnnouncements());
        // The first page fetch, the one after the new sign-in, and that sign-in's popup fetch. The
        // last is sent later on its own, hence the waiting comparison.
        QTRY_COMPARE_WITH_TIMEOUT(panel->requestCount("GET", kList), 3, 10000); // the page list and the popups
    }

    // Both fetches fail before anything is sent: one operationFailed each, no change of loading,
    // and no request to the panel on whatever path.
    void signedOut() {
        auth->logout();
        recorder->clear();
        QVERIFY(!handler->fetchPageAnnouncements());
        QVERIFY(!handler->fetchPopupAnnouncements());
        QCOMPARE(recorder->names(), (QStringList{"operationFailed", "operationFailed"}));
        QCOMPARE(failure(), QStringLiteral("Not logged in"));
        QCOMPARE(panel->requestCount(), 0);
    }

    // A second fetch while one waits is refused without a request or a signal.
    void secondFetchWhileWaiting() {
        // The held reply keeps the outer fetch waiting in its event loop, where the zero timer
        // runs the nested one. `nestedResult` starts as true, so the test also fails if the nested
        // call never ran. Requests are counted before the reply is released, while the outer fetch
        // is still open.
        panel->setReply("GET", kList, listReply({}).withHold());
        bool nestedResult = true;
        int requestsWhenNested = 0;
        connect(panel.get(), &FakePanel::requestReceived, this, [&] {
            QTimer::singleShot(0, this, [&] {
                nestedResult = handler->fetchPageAnnouncements();
                requestsWhenNested = panel->requestCount("GET", kList);
                panel->releaseHeld();
            });
        });
        QVERIFY(handler->fetchPageAnnouncements());
        // The lambda refers to this function's local variables, so it is cut off before they go.
        disconnect(panel.get(), nullptr, this, nullptr);
        QVERIFY(!nestedResult);
        QCOMPARE(requestsWhenNested, 1);
        QCOMPARE(recorder->count("operationFailed"), 0);
    }

    // A page list that comes back after the account changed is not kept for the new account.
    void pageReplyAfterAccountChangeIsDropped() {
        // The account changes inside the fetch: while the reply is held, the timer signs out,
        // signs in as someone else and only then lets the first account's list through.
        panel->setReply("GET", kList, listReply({entry(1, true, false, false)}).withHold());
        connect(panel.get(), &FakePanel::requestReceived, this, [&](const QString&, const QString&) {
            QTimer::singleShot(0, this, [&] {
                // Comes first, because the sign-in below sends a request of its own and would
                // start this sequence again.
                disconnect(panel.get(), nullptr, this, nullptr);
                auth->logout();
                // Set before the new sign-in, so that its popup fetch gets an unheld, empty list
                // instead of the old account's.
                panel->setReply("GET", kList, listReply({}));
                signIn(QStringLiteral("other@example.com"), QStringLiteral("s2"));
                panel->releaseHeld();
            });
        });
        // The late list counts as no success, yet no error is shown either: the new account did
        // not ask for it.
        QVERIFY(!handler->fetchPageAnnouncements());
        QCOMPARE(handler->pageAnnouncementCount(), 0);
        QVERIFY(!handler->hasFetchedPageAnnouncements());
        QVERIFY(!recorder->names().contains(QStringLiteral("operationFailed")));
        QVERIFY(!handler->isLoading());
    }

    // Entry 8 is shown but no popup, so only 9 may remain. The fetch starts from the event loop
    // after the sign-in has returned, and runs without touching the loading state, which belongs
    // to the fetches a caller waits for.
    void popupsAfterSignIn() {
        auth->logout();
        recorder->clear();
        panel->clearRequests();
        panel->setReply("GET", kList, listReply({entry(9, true, false, true), entry(8, true, false, false)}));
        signIn();
        // Posted: nothing is sent during the sign-in itself.
        QCOMPARE(panel->requestCount("GET", kList), 0);
        QVERIFY(recorder->waitFor("popupAnnouncementsChanged", 1, 10000));
        QCOMPARE(ids(*handler, false), QList<int>{9});
        QCOMPARE(panel->requestCount("GET", kList), 1);
        QCOMPARE(panel->lastRequest().query, QStringLiteral("page=1&size=10&popup=true"));
        QVERIFY(!recorder->names().contains(QStringLiteral("isLoadingChanged")));

        // The same session announced twice: one request.
        panel->clearRequests();
        // Held, so the first fetch is still open when the second announcement is acted on; an
        // instant reply could end it before and make a second request legitimate.
        panel->setReply("GET", kList, listReply({entry(9, true, false, true)}).withHold());
        emit auth->sessionRestored();
        emit auth->sessionRestored();
        // Both posted fetches have run once the first request reached the panel.
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, 10000);
        QCOMPARE(panel->requestCount("GET", kList), 1);
        panel->releaseHeld();
    }

    // A popup list of an earlier session never reaches the next one; a failed popup fetch says nothing.
    void popupRepliesOfAnotherSession() {
        // The signal is sent by hand, which starts a popup fetch in the session init() opened. The
        // sign-out then ends that session while its reply is held.
        panel->setReply("GET", kList, listReply({entry(9, true, false, true)}).withHold());
        emit auth->loginSucceeded();
        QTRY_COMPARE_WITH_TIMEOUT(panel->heldCount(), 1, 10000);
        auth->logout();
        recorder->clear();
        // Set to zero before the release, so the wait below ends with the held reply and not with
        // an earlier one.
        listRepliesFinished = 0;
        panel->releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(listRepliesFinished, 1, 10000);
        // A finished reply may still be with the reader; without this wait the count could be 0
        // merely because the list had not arrived yet.
        QVERIFY(panelReaderSettled(handler.get()));
        QCOMPARE(handler->popupAnnouncementCount(), 0);

        panel->setReply("GET", kList, FakePanelReply::error(500, "boom"));
        listRepliesFinished = 0;
        signIn();
        QTRY_COMPARE_WITH_TIMEOUT(listRepliesFinished, 1, 10000);
        QVERIFY(panelReaderSettled(handler.get()));
        // The held request and the one after the new sign-in: the failed fetch is not tried again,
        // and it reports neither an error nor a change.
        QCOMPARE(panel->requestCount("GET", kList), 2);
        QVERIFY(!recorder->names().contains(QStringLiteral("operationFailed")));
        QVERIFY(!recorder->names().contains(QStringLiteral("popupAnnouncementsChanged")));
    }

    // With both lists empty, a new sign-in announces no change. Once each holds an entry, the
    // sign-out announces each once, popups first.
    void signInStateChangeClearsOnlyWhatWasHeld() {
        auth->logout();
        recorder->clear();
        panel->setReply("GET", kList, listReply({}));
        signIn();
        QCOMPARE(recorder->count("pageAnnouncementsChanged"), 0);
        QCOMPARE(recorder->count("popupAnnouncementsChanged"), 0);
        panel->setReply("GET", kList, listReply({entry(1, true, false, true)}));
        QVERIFY(handler->fetchPageAnnouncements());
        QVERIFY(handler->fetchPopupAnnouncements());
        recorder->clear();
        auth->logout();
        QCOMPARE(recorder->names(), (QStringList{"popupAnnouncementsChanged", "pageAnnouncementsChanged"}));
    }
};

// The test class is declared in this source file, so the moc output has to be included here, after
// it.
QTEST_MAIN(AnnouncementHandlerTest)
#include "tst_announcementhandler.moc"
