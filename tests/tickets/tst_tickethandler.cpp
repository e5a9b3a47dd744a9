// The ticket back end against the fake panel: request shapes, replies, failures, the list cache, the
// account changing under a waiting call, and the picture preparation of image replies.
#include "authHandler.h"
#include "credentialStore.h"
#include "fakepanel.h"
#include "hostilepictures.h"
#include "loopcpu.h"
#include "memoryCredentialStore.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "panelseam.h"
#include "peakmemory.h"
#include "pictureStore.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "stallprobe.h"
#include "ticketHandler.h"
#include "utils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

// Runs the ticket handler against a fake panel in the same process and checks return values,
// emitted signals, kept state and the requests the panel saw. The handler is a singleton that
// outlives each test, so a fresh panel, seam and sign-in are set up before every row and a logout
// wipes its state after it. Its calls block while an event loop keeps turning, and many tests use
// that: a zero timer queued when a request arrives runs inside the wait and can log out, start
// another call or release a held reply. Picture tests also call the preparation directly, with
// generated files and no panel.
Q_DECLARE_METATYPE(FakePanelReply)

namespace {

const QString kList = QStringLiteral("/v1/public/ticket/list");
const QString kDetail = QStringLiteral("/v1/public/ticket/detail");
// Creating and closing share this path and differ only in their method, POST for one and PUT for
// the other, so a reply has to be set for the method and the path together.
const QString kTicket = QStringLiteral("/v1/public/ticket/");
const QString kFollow = QStringLiteral("/v1/public/ticket/follow");
const QString kLogin = QStringLiteral("/v1/auth/login");
// The token signIn() hands out by default. requestShapes() expects it as the whole Authorization
// value, with no scheme word before it.
const QString kSession = QStringLiteral("session-1");
const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");

// One record as the panel sends it. The two times differ in type on purpose of coverage:
// created_at is a number and updated_at a string, and listOutcomes() checks that the string still
// comes out as the double 1700000100. There is no follow member, so a detail reply made from this
// alone has an empty conversation.
QJsonObject ticket(int id, const QString& title = QStringLiteral("Title"), int status = 1) {
    return {{"id", id}, {"user_id", 9}, {"title", title}, {"description", "Body"}, {"status", status},
            {"created_at", 1700000000}, {"updated_at", "1700000100"}};
}

// A negative total stands for the number of records given. A caller that passes a total can tell
// the two apart: three tickets with a total of 7 must give a ticketCount() of 3 and a
// totalTickets() of 7.
FakePanelReply listReply(const QJsonArray& tickets, int page = 1, int size = 50, int total = -1) {
    return FakePanelReply::success(
        QJsonObject{{"page", page}, {"size", size}, {"total", total < 0 ? tickets.size() : total}, {"list", tickets}});
}

// A JSON array of `count` records with the ids 1 to `count`, each with the members `rest(id)` after its id.
QByteArray records(int count, const std::function<QByteArray(int id)>& rest) {
    // Written as text, so a million records need no JSON document on the test's side. What rest()
    // returns must be empty or start with a comma: for two records returning ,"a":1 the result is
    // [{"id":1,"a":1},{"id":2,"a":1}]. A count of 0 gives an empty array.
    QByteArray array = "[";
    for (int id = 1; id <= count; ++id)
        array += (id > 1 ? ",{\"id\":" : "{\"id\":") + QByteArray::number(id) + rest(id) + '}';
    return array + ']';
}

// The format is passed to the writer by name, so the file's suffix does not decide what is
// written; imageReplies() relies on that to put a PNG into drawing.jpg. An empty string means the
// write failed, which callers check before they use the path.
QString writeImage(const QString& path, const QImage& image, const char* format) {
    QImageWriter writer(path, format);
    return writer.write(image) ? path : QString();
}

// Smooth colour fields with grain: compresses like a photograph, not like a drawing.
QImage photoLike(int width, int height, int grain = 48) {
    // This format holds each pixel in 32 bits, which is what makes it right to walk a scan line as
    // QRgb values below.
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same grain, and so the same picture, on every run; the sizes and the
    // encoded lengths the tests look at would otherwise vary.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // bounded() leaves out its upper end, so the extra 1 makes the range symmetric: with a
            // grain of 48 it draws 0 to 96, and taking 48 off gives -48 to 48. One draw is shared
            // by the three channels, so the grain changes brightness rather than hue.
            const int noise = static_cast<int>(random.bounded(2 * grain + 1)) - grain;
            // Noise can push a channel past its ends, and qRgb() keeps only the low eight bits of
            // each value: at x = 0 a noise of -48 would wrap to 208 without the clamp to 0.
            line[x] = qRgb(qBound(0, x * 255 / width + noise, 255), qBound(0, y * 255 / height + noise, 255),
                           qBound(0, (x + y) * 127 / (width + height) + 64 + noise, 255));
        }
    }
    return image;
}

// A camera-sized JPEG, made once per run: a photo-like tile with little grain repeated, so writing it
// stays quick and its first fit encodes short enough at once.
QString cameraPicture(const QTemporaryDir& dir, const QSize& size) {
    // The size is part of the name, so tests that ask for the same size share one file. The 12000
    // x 9000 picture is used both by largePicturesAreRead() and by
    // windowKeepsDrawingDuringPreparation(), and whichever runs first pays for making it.
    const QString path = dir.filePath(QStringLiteral("camera-%1x%2.jpg").arg(size.width()).arg(size.height()));
    if (QFile::exists(path))
        return path;
    // The tile has the same 32-bit format as the big image, so whole runs of pixels can be copied
    // as bytes, four to a pixel.
    const QImage tile = photoLike(512, 512, 4);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const uchar* from = tile.constScanLine(y % tile.height());
        uchar* to = image.scanLine(y);
        // The last copy in a row takes just what is left of the width. For 6336 pixels, twelve
        // tiles cover 6144 and the thirteenth copies 192 pixels, or 768 bytes; a full tile there
        // would write past the end of the line.
        for (int x = 0; x < size.width(); x += tile.width())
            memcpy(to + x * 4, from, size_t(std::min(tile.width(), size.width() - x)) * 4);
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(80);
    return writer.write(image) ? path : QString();
}

} // namespace

// Holds the fixture and the tests. Qt Test runs each private slot as a test, feeds it the rows of
// the slot with the same name plus _data, and calls init() and cleanup() around every row. Tests
// therefore share nothing but the two singletons and the temporary folder.
class TicketHandlerTest : public QObject {
    Q_OBJECT

private:
    // The seam is built on a reference to the panel, so the panel has to be made first and
    // destroyed last; init() and cleanup() keep that order.
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<PanelSeam> seam;
    std::unique_ptr<SignalRecorder> recorder;
    // Both point to singletons obtained in initTestCase(). They are not owned here and must not be
    // deleted, and what they remember carries over to the next row unless logout clears it.
    AuthHandler* auth = nullptr;
    TicketHandler* tickets = nullptr;
    // One folder for the whole run, removed when the test object goes. Files with a fixed name are
    // written again by each row that needs them.
    QTemporaryDir files;

    // Queues one login reply and signs in through the real call. The checks in here return from
    // this helper only, so after a failed sign-in the caller carries on, though the test is
    // already marked as failed. The tests of a changed account call it again with another address
    // and token while a request is waiting.
    void signIn(const QString& email = QStringLiteral("user@example.com"), const QString& token = kSession) {
        panel->enqueueReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", token}}));
        QVERIFY(auth->login(email, QStringLiteral("pw")));
        QVERIFY(auth->isLoggedIn());
    }

    // Drops the two busy flags, which may change around a call, and leaves the signals that tell
    // its outcome, in order. Tests that must show that no flag moved either, such as
    // signedOutCallsAreRefused(), compare the recorder's own names instead.
    QStringList signalNames() const {
        QStringList names = recorder->names();
        names.removeAll(QStringLiteral("isLoadingChanged"));
        names.removeAll(QStringLiteral("isUploadingImageChanged"));
        return names;
    }

    // Runs `work` inside the wait of the call made next, once its first request to `path` is held by
    // the panel, then lets the held replies go.
    void duringFirstWait(const QString& path, const std::function<void()>& work) {
        // Shared between copies of the slot and kept alive by it, since this function returns
        // before the first request is made. The work is copied too, but what a caller captures by
        // reference must live until its waiting call has returned.
        const auto started = std::make_shared<bool>(false);
        connect(panel.get(), &FakePanel::requestReceived, this, [this, path, started, work](const QString&, const QString& seen) {
            // The work may itself send requests to the same path, as a nested detail fetch does.
            // Without the flag each of them would queue the work again.
            if (seen != path || *started)
                return;
            *started = true;
            // A zero timer runs on a later turn of the event loop, not inside the panel's signal.
            // That turn is the one the waiting call makes, which is how the work gets to run in
            // the middle of that call.
            QTimer::singleShot(0, this, [this, work] {
                work();
                // Comes after the work whatever it found: a failed check in there returns from the
                // work's own lambda only, so the held reply is still let go and the outer call can
                // end.
                panel->releaseHeld();
            });
        });
    }

    QString failure() const { return recorder->lastArguments("operationFailed").value(0).toString(); }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
        // Installed before the handlers are first asked for, so a handler that turns to the
        // credential store finds the one in memory. The application names are set earlier still,
        // because Qt builds settings and data paths from them.
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        auth = AuthHandler::getInstance();
        tickets = TicketHandler::getInstance();
    }

    // The order matters. The panel must be listening before the seam is built on it and the
    // sign-in reaches it. Requests are cleared after the sign-in, so counts start at 0, and the
    // recorder is attached last, so it holds nothing from the login.
    void init() {
        panel = std::make_unique<FakePanel>();
        QVERIFY(panel->listen());
        seam = std::make_unique<PanelSeam>(*panel);
        signIn();
        panel->clearRequests();
        recorder = std::make_unique<SignalRecorder>(tickets);
        // The failed states have tests of their own.
        recorder->leaveOut("ticketsFailedChanged");
        // Left out so that a failing call is seen to emit operationFailed alone;
        // failuresLastUntilAnswered() watches these two with spies of its own.
        recorder->leaveOut("detailFailedChanged");
    }

    // Takes the fixture down in reverse: the recorder stops listening first, then the logout runs
    // while the panel is still there. The two checks at the end hold for every row: logging out
    // must empty the list and leave nothing loading, or the next row would start with leftovers.
    void cleanup() {
        recorder.reset();
        auth->logout();
        seam.reset();
        panel.reset();
        QCOMPARE(tickets->ticketCount(), 0);
        QVERIFY(!tickets->isLoading());
    }

    // Each call's method, path, query, body and the raw token as "Authorization".
    void requestShapes_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QJsonObject>("body");
        // A status of -1 means no filter, and the query must then have no status at all rather
        // than status=-1. An empty body object marks a row whose body is not compared.
        QTest::newRow("list without status") << "list -1" << QByteArray("GET") << kList << "page=1&size=50"
                                             << QJsonObject{};
        QTest::newRow("list with status") << "list 4" << QByteArray("GET") << kList << "page=2&size=50&status=4"
                                          << QJsonObject{};
        QTest::newRow("detail") << "detail" << QByteArray("GET") << kDetail << "id=17" << QJsonObject{};
        // The title keeps its outer spaces: the handler is expected to pass on what it is given,
        // without trimming it.
        QTest::newRow("create") << "create" << QByteArray("POST") << kTicket << ""
                                << QJsonObject{{"title", " Help "}, {"description", "It broke"}};
        QTest::newRow("close") << "close" << QByteArray("PUT") << kTicket << "" << QJsonObject{{"id", 17}, {"status", 4}};
        // An empty text is still sent. The handler adds the sender "User" and type 1 itself, since
        // the call passes just the ticket's id and the text.
        QTest::newRow("text reply") << "follow" << QByteArray("POST") << kFollow << ""
                                    << QJsonObject{{"ticket_id", 17}, {"from", "User"}, {"type", 1}, {"content", ""}};
    }

    void requestShapes() {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QJsonObject, body);
        // One reply serves every row. The list and detail rows ignore the call's result, because a
        // single ticket is no list page and only the request is of interest here.
        panel->setReply(method, path, FakePanelReply::success(ticket(17)));
        if (call == "list -1")
            tickets->fetchTickets(1, 50, -1);
        else if (call == "list 4")
            tickets->fetchTickets(2, 50, 4);
        else if (call == "detail")
            tickets->fetchTicketDetail(17);
        else if (call == "create")
            QVERIFY(tickets->createTicket(QStringLiteral(" Help "), QStringLiteral("It broke")));
        else if (call == "close")
            QVERIFY(tickets->closeTicket(17));
        else
            QVERIFY(tickets->createFollow(17, QString()));
        // Exactly one request also shows that creating, closing or replying does not reload
        // anything by itself; following up is left to whoever hears the signal.
        QCOMPARE(panel->requestCount(), 1);
        const FakePanelRequest request = panel->lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.query, query);
        QCOMPARE(request.header("Authorization"), kSession.toUtf8());
        if (!body.isEmpty())
            QCOMPARE(request.json(), body);
    }

    // The replies are handed out in order, one for each list request. A listRequests of -1 means
    // the number is not checked, and the error text matters only where the result is false.
    void listOutcomes_data() {
        QTest::addColumn<QList<FakePanelReply>>("replies");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("listRequests");
        QTest::addColumn<int>("count");
        // Three records with a total of 7, so a handler that reported the length of the list as
        // the total would be caught.
        const QList<FakePanelReply> ok{listReply({ticket(1), ticket(2), ticket(3)}, 1, 50, 7)};
        QTest::newRow("success") << ok << true << "" << 1 << 3;
        QTest::newRow("panel message") << QList<FakePanelReply>{FakePanelReply::envelope("Service busy")} << false
                                       << "Service busy" << 1 << 0;
        QTest::newRow("empty message") << QList<FakePanelReply>{FakePanelReply::envelope("")} << false
                                       << "Failed to fetch tickets" << 1 << 0;
        // The word that marks success is matched exactly. With a capital letter it is a refusal
        // like any other, and the word itself becomes the error text.
        QTest::newRow("capitalised success is no success")
            << QList<FakePanelReply>{FakePanelReply::envelope("Success")} << false << "Success" << 1 << 0;
        QTest::newRow("not JSON") << QList<FakePanelReply>{FakePanelReply::raw("<html></html>")} << false
                                  << "Server error, please try again later" << 1 << 0;
        // Two list requests and one login between them: the refusal in the envelope triggers a
        // sign-in with the kept password, and the second request must carry the new token.
        QTest::newRow("expired session message, renewed, retried")
            << QList<FakePanelReply>{FakePanelReply::envelope("Unauthorized"), ok.first()} << true << "" << 2 << 3;
        // The renewal happens once. When the second answer refuses the session too, the call ends
        // with the fixed text about the expired session, not with the panel's words, and no third
        // request is made.
        QTest::newRow("login in any case, retried once, refused again")
            << QList<FakePanelReply>{FakePanelReply::envelope("Please LOGIN"), FakePanelReply::envelope("请先登录")}
            << false << kAuthExpired << 2 << 0;
        // The status code alone decides here: one request, no renewal, and the fixed text instead
        // of the panel's own. Only a refusal inside an envelope is worth a second try.
        QTest::newRow("HTTP 401 is not retried") << QList<FakePanelReply>{FakePanelReply::error(401, "invalid access")}
                                                 << false << kAuthExpired << 1 << 0;
        QTest::newRow("HTTP 500") << QList<FakePanelReply>{FakePanelReply::error(500, "boom")} << false
                                  << "Server error, please try again later" << 1 << 0;
        // Qt sends an idempotent GET again on its own when the connection drops, once or twice depending
        // on when it sees the close: no count for this row, and the drop stands for every attempt.
        QTest::newRow("connection dropped") << QList<FakePanelReply>{FakePanelReply::drop()} << false
                                            << "Unable to connect to server" << -1 << 0;
    }

    void listOutcomes() {
        QFETCH(QList<FakePanelReply>, replies);
        QFETCH(bool, result);
        QFETCH(QString, error);
        QFETCH(int, listRequests);
        QFETCH(int, count);
        for (const FakePanelReply& reply : replies)
            panel->enqueueReply("GET", kList, reply);
        if (replies.last().dropConnection)
            panel->setReply("GET", kList, replies.last());
        // A renewal signs in again with the kept password.
        panel->setReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", "session-2"}}));
        // The result, the cached page and the failed flag must agree: a page counts as fetched
        // exactly when the call succeeded, so a failure is never remembered as an empty list.
        QCOMPARE(tickets->fetchTickets(1, 50, -1), result);
        if (listRequests >= 0)
            QCOMPARE(panel->requestCount("GET", kList), listRequests);
        QCOMPARE(tickets->ticketCount(), count);
        QCOMPARE(tickets->hasFetchedTickets(-1, 1, 50), result);
        QCOMPARE(tickets->ticketsFailed(), !result);
        QVERIFY(!tickets->isLoading());
        if (result) {
            QCOMPARE(signalNames(), QStringList{"ticketsChanged"});
            QCOMPARE(tickets->totalTickets(), 7);
            QCOMPARE(tickets->pageSize(), 50);
            // The handler renames and converts as it reads: the panel's title is shown as subject,
            // and a time sent as a string becomes a double.
            const QVariantMap first = tickets->getTicket(0);
            QCOMPARE(first.value("subject").toString(), QStringLiteral("Title"));
            QCOMPARE(first.value("updated_at").typeId(), QMetaType::Double);
            QCOMPARE(first.value("updated_at").toDouble(), 1700000100.0);
            QCOMPARE(tickets->getTicket(2).value("id").toInt(), 3);
            // An index just past the end and a negative one both give an empty map, so a view
            // asking for a row that has gone gets nothing rather than a crash.
            QVERIFY(tickets->getTicket(3).isEmpty());
            QVERIFY(tickets->getTicket(-1).isEmpty());
            if (listRequests == 2)
                QCOMPARE(panel->requests("GET", kList).last().header("Authorization"), QByteArray("session-2"));
        } else {
            QCOMPARE(signalNames(), QStringList{"operationFailed"});
            QCOMPARE(failure(), error);
        }
    }

    // A failed list or detail stays said until the panel answers one of its kind, or the session changes.
    void failuresLastUntilAnswered() {
        // The recorder leaves these two signals out, so they are counted here. Both flags are
        // walked through the same states by different causes: an HTTP error, a body that is no
        // JSON, a refusal in an envelope, a dropped connection and a logout.
        QSignalSpy listChanges(tickets, &TicketHandler::ticketsFailedChanged);
        QSignalSpy detailChanges(tickets, &TicketHandler::detailFailedChanged);
        panel->setReply("GET", kList, FakePanelReply::error(500, "boom"));
        panel->setReply("GET", kDetail, FakePanelReply::raw("<html><body>oops</body></html>", 200, "text/html"));
        QVERIFY(!tickets->fetchTickets(1, 50, -1));
        QVERIFY(!tickets->fetchTicketDetail(17));
        QVERIFY(tickets->ticketsFailed() && tickets->detailFailed());

        // The two flags are independent: a good list, even an empty one, clears the list's flag
        // and leaves the detail's standing.
        panel->setReply("GET", kList, listReply({}));
        QVERIFY(tickets->fetchTickets(1, 50, -1));
        QVERIFY(!tickets->ticketsFailed());
        QVERIFY(tickets->detailFailed());
        // A refusal in a proper envelope does not clear the flag; it takes a ticket that was
        // really loaded.
        panel->setReply("GET", kDetail, FakePanelReply::envelope("Ticket not found"));
        QVERIFY(!tickets->fetchTicketDetail(17));
        QVERIFY(tickets->detailFailed());
        panel->setReply("GET", kDetail, FakePanelReply::success(ticket(17)));
        QVERIFY(tickets->fetchTicketDetail(17));
        QVERIFY(!tickets->detailFailed());

        panel->setReply("GET", kList, FakePanelReply::envelope("Service busy"));
        panel->setReply("GET", kDetail, FakePanelReply::drop());
        QVERIFY(!tickets->fetchTickets(1, 50, -1));
        QVERIFY(!tickets->fetchTicketDetail(17));
        QVERIFY(tickets->ticketsFailed() && tickets->detailFailed());
        auth->logout();
        QVERIFY(!tickets->ticketsFailed() && !tickets->detailFailed());
        // Four changes each: set, cleared, set again, cleared by the logout. The detail failed
        // twice in a row before it loaded, and the second failure adds no change because the flag
        // was already set.
        QCOMPARE(listChanges.count(), 4);
        QCOMPARE(detailChanges.count(), 4);
    }

    void signedOutCallsAreRefused() {
        auth->logout();
        // Drops whatever the logout itself emitted, so that what follows comes from the refused
        // calls alone.
        recorder->clear();
        QVERIFY(!tickets->fetchTickets());
        QVERIFY(!tickets->ensureTickets());
        QVERIFY(!tickets->fetchTicketDetail(1));
        QVERIFY(!tickets->createTicket("a", "b"));
        QVERIFY(!tickets->closeTicket(1));
        QVERIFY(!tickets->createFollow(1, "x"));
        QVERIFY(!tickets->createImageFollow(1, QUrl::fromLocalFile("/nonexistent.png")));
        QVERIFY(!tickets->hasFetchedTickets());
        // Seven calls, seven signals and nothing else: hasFetchedTickets() is a question and
        // reports no error, and no busy flag changed. The last of the seven names a file that does
        // not exist and still says "Not logged in", so the session is checked before the picture.
        QCOMPARE(recorder->names(), QStringList(7, QStringLiteral("operationFailed")));
        QCOMPARE(failure(), QStringLiteral("Not logged in"));
        QCOMPARE(panel->requestCount(), 0);
    }

    // A cached page comes back without a request; creating or closing a ticket forgets every page.
    void cachedPages() {
        // Two pages that differ only in their status filter are kept side by side. The panel's
        // replies differ in length, one ticket and then two, so the count tells which page is
        // shown.
        panel->setReply("GET", kList, listReply({ticket(1)}));
        QVERIFY(tickets->fetchTickets(1, 50, -1));
        panel->setReply("GET", kList, listReply({ticket(2), ticket(3)}));
        QVERIFY(tickets->fetchTickets(1, 50, 4));
        // Mind the order of the arguments: the question takes status, page, size, while fetching
        // takes page, size, status.
        QVERIFY(tickets->hasFetchedTickets(4, 1, 50));
        recorder->clear();
        panel->clearRequests();
        // The panel would now answer with two tickets, so a count of 1 proves the page came from
        // the cache. ticketsChanged is emitted all the same, since the shown list did change, but
        // the loading flag never moves.
        QVERIFY(tickets->ensureTickets(1, 50, -1));
        QCOMPARE(panel->requestCount(), 0);
        QCOMPARE(tickets->ticketCount(), 1);
        QCOMPARE(recorder->names(), QStringList{"ticketsChanged"});

        panel->setReply("PUT", kTicket, FakePanelReply::success());
        QVERIFY(tickets->closeTicket(1));
        // Both pages go, not just the one that held the ticket, because a closed ticket moves
        // between filters. The list on show stays as it is, with a fetch time of 0, until someone
        // loads it again.
        QVERIFY(!tickets->hasFetchedTickets(-1, 1, 50));
        QVERIFY(!tickets->hasFetchedTickets(4, 1, 50));
        QCOMPARE(tickets->ticketCount(), 1);
        QCOMPARE(tickets->ticketsFetchedAt(), 0);
    }

    // An empty error marks a row that must succeed. The two refusals differ in whether the panel
    // gave a text: its own is passed on, and an empty one is replaced by a text for this call.
    void closeOutcomes_data() {
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("success") << FakePanelReply::success() << "";
        QTest::newRow("refused with a message") << FakePanelReply::envelope("Ticket already closed")
                                                << "Ticket already closed";
        QTest::newRow("refused without a message") << FakePanelReply::envelope("") << "Failed to close ticket";
        // An empty body cannot be parsed as an envelope, so it counts as a server error even
        // though the HTTP request itself went through.
        QTest::newRow("empty body") << FakePanelReply::raw("") << "Server error, please try again later";
        QTest::newRow("HTTP 403") << FakePanelReply::error(403, "forbidden") << kAuthExpired;
    }

    void closeOutcomes() {
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, error);
        panel->setReply("GET", kList, listReply({ticket(1)}));
        QVERIFY(tickets->fetchTickets(1, 50, -1));
        recorder->clear();
        panel->setReply("PUT", kTicket, reply);
        QCOMPARE(tickets->closeTicket(1), error.isEmpty());
        QCOMPARE(signalNames(), QStringList{error.isEmpty() ? "ticketClosed" : "operationFailed"});
        // A close that failed changed nothing on the panel as far as the handler knows, so the
        // cached page stays. Compare cachedPages(), where a successful close forgets them.
        if (!error.isEmpty()) {
            QCOMPARE(failure(), error);
            QVERIFY(tickets->hasFetchedTickets(-1, 1, 50));
        }
    }

    // The drawer asks for its ticket again every few seconds: a failure that goes on is said once, and
    // again only after the ticket loaded in between.
    void detailFailureSaidOnce() {
        // Three attempts, three requests, one signal. Only the telling is held back; each call
        // still asks the panel and returns false.
        panel->setReply("GET", kDetail, FakePanelReply::error(500, "boom"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!tickets->fetchTicketDetail(17));
        QCOMPARE(recorder->count("operationFailed"), 1);
        QVERIFY(tickets->detailFailed());

        panel->setReply("GET", kDetail, FakePanelReply::success(ticket(17)));
        QVERIFY(tickets->fetchTicketDetail(17));
        QVERIFY(!tickets->detailFailed());
        panel->setReply("GET", kDetail, FakePanelReply::envelope("Ticket not found"));
        QVERIFY(!tickets->fetchTicketDetail(17));
        QVERIFY(!tickets->fetchTicketDetail(17));
        // The count runs on from the first part: one for the HTTP error, and one more for the two
        // refusals after the ticket had loaded.
        QCOMPARE(recorder->count("operationFailed"), 2);
        // Another ticket's failure is news of its own.
        QVERIFY(!tickets->fetchTicketDetail(18));
        // The text is the same as for ticket 17, so it is the ticket's id, not just the message,
        // that makes a failure new.
        QCOMPARE(recorder->count("operationFailed"), 3);
        // Three failures, one success, two refusals and one request for ticket 18 make 7.
        QCOMPARE(panel->requestCount("GET", kDetail), 7);
    }

    // Reads a conversation and then lets a reload fail. The replies vary in their sender and leave
    // out members, so the defaults for missing values are passed through as well.
    void detailAndReplies() {
        QJsonObject detail = ticket(17, QStringLiteral("Cannot connect"));
        detail.insert("follow", QJsonArray{QJsonObject{{"id", 1}, {"ticket_id", 17}, {"from", "User"}, {"type", 1},
                                                       {"content", "Hello"}, {"created_at", 5}},
                                           QJsonObject{{"id", 2}, {"ticket_id", 17}, {"from", "user"}, {"type", 1}},
                                           QJsonObject{{"id", 3}, {"ticket_id", 17}, {"from", ""}, {"type", 2}},
                                           QJsonObject{{"id", 4}, {"from", "Support"}}});
        panel->setReply("GET", kDetail, FakePanelReply::success(detail));
        QVERIFY(tickets->getDetailTicket().isEmpty());
        QVERIFY(tickets->fetchTicketDetail(17));
        QCOMPARE(signalNames(), QStringList{"ticketDetailFetched"});
        const QVariantMap map = tickets->getDetailTicket();
        QCOMPARE(map.value("subject").toString(), QStringLiteral("Cannot connect"));
        QCOMPARE(map.value("follow_count").toInt(), 4);
        const QVariantList follows = tickets->getFollows();
        QList<bool> admin;
        for (const QVariant& follow : follows)
            admin.append(follow.toMap().value("is_admin").toBool());
        // Only the exact sender "User" is the customer. The lower-case "user", an empty sender and
        // "Support" all count as the support side.
        QCOMPARE(admin, (QList<bool>{false, true, true, true}));
        QCOMPARE(follows.first().toMap().value("content").toString(), QStringLiteral("Hello"));

        // Unlike a list, a detail refused with words about the session is not renewed: no login is
        // sent and the panel's own text is shown. The ticket loaded before stays on show, so a
        // failed reload does not blank the drawer.
        panel->setReply("GET", kDetail, FakePanelReply::envelope("token expired, please login"));
        recorder->clear();
        QVERIFY(!tickets->fetchTicketDetail(17));
        QCOMPARE(failure(), QStringLiteral("token expired, please login"));
        QCOMPARE(panel->requestCount("POST", kLogin), 0);
        QCOMPARE(tickets->getDetailTicket().value("subject").toString(), QStringLiteral("Cannot connect"));
    }

    // A conversation keeps its newest messages, and says so when older ones were left out.
    void conversationKeepsTheNewest_data() {
        QTest::addColumn<int>("sent");
        QTest::newRow("at the limit") << PanelLimit::ConversationMessages;
        QTest::newRow("one past it") << PanelLimit::ConversationMessages + 1;
        QTest::newRow("a million") << 1000000;
    }

    void conversationKeepsTheNewest() {
        QFETCH(int, sent);
        // Each text carries its id, so a record whose id and content had come apart would be
        // noticed.
        const QByteArray follows = records(sent, [](int id) {
            return ",\"from\":\"User\",\"type\":1,\"content\":\"m" + QByteArray::number(id) + '"';
        });
        panel->setReply("GET", kDetail, FakePanelReply::raw(
            successEnvelope("{\"id\":17,\"title\":\"Long\",\"follow\":" + follows + '}')));
        QVERIFY(tickets->fetchTicketDetail(17));
        const QVariantList shown = tickets->getFollows();
        const int kept = std::min(sent, PanelLimit::ConversationMessages);
        QCOMPARE(shown.size(), kept);
        // Ids run from 1 to the number sent, so the first one kept is sent - kept + 1. One message
        // past the limit gives 2: just the oldest was dropped. At the limit it gives 1 and the cut
        // sign stays false.
        QCOMPARE(shown.first().toMap().value("id").toInt(), sent - kept + 1);
        QCOMPARE(shown.last().toMap().value("id").toInt(), sent);
        QCOMPARE(shown.last().toMap().value("content").toString(), QStringLiteral("m%1").arg(sent));
        QCOMPARE(tickets->getDetailTicket().value("follows_cut").toBool(), sent > kept);
    }

    // Texts past their limit end cut, with the cut mark; the limit itself is kept whole.
    void textsAreCut_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("repeated");
        QTest::newRow("message at its limit") << "content" << PanelLimit::MessageText << PanelLimit::MessageText << "a";
        QTest::newRow("message past it") << "content" << PanelLimit::MessageText << PanelLimit::MessageText + 1 << "a";
        QTest::newRow("message of 6 MB") << "content" << PanelLimit::MessageText << 6000000 << "a";
        // Four bytes in UTF-8 and two units in UTF-16 each, written as escapes: never split.
        QTest::newRow("message of escaped emoji") << "content" << PanelLimit::MessageText << 20000 << "\\ud83d\\ude00";
        QTest::newRow("description past its limit") << "description" << PanelLimit::MessageText
                                                    << PanelLimit::MessageText + 1 << "d";
        QTest::newRow("title at its limit") << "title" << PanelLimit::Name << PanelLimit::Name << "t";
        QTest::newRow("title past it") << "title" << PanelLimit::Name << PanelLimit::Name + 1 << "t";
    }

    void textsAreCut() {
        QFETCH(QString, field);
        QFETCH(int, limit);
        QFETCH(int, length);
        QFETCH(QString, repeated);
        const QByteArray text = repeated.toUtf8().repeated(length);
        // A message sits inside a reply, while title and description are members of the ticket
        // itself, so the field decides where the text goes. Each row sends a single long text and
        // nothing else that could be cut.
        const QByteArray ticket = field == "content"
                                      ? "\"follow\":[{\"id\":1,\"type\":1,\"content\":\"" + text + "\"}]"
                                      : '"' + field.toUtf8() + "\":\"" + text + '"';
        panel->setReply("GET", kDetail, FakePanelReply::raw(successEnvelope("{\"id\":17," + ticket + '}')));
        QVERIFY(tickets->fetchTicketDetail(17));
        const QString kept = field == "content" ? tickets->getFollows().value(0).toMap().value("content").toString()
                           : tickets->getDetailTicket().value(field == "title" ? "subject" : "content").toString();
        // What the panel meant, after JSON has been decoded. The escaped emoji is twelve bytes on
        // the wire and two UTF-16 units here, so 20000 of them make 40000 units, and it is units
        // that the limit counts.
        const QString whole = repeated.startsWith('\\') ? QString::fromUtf8("\U0001F600").repeated(length)
                                                         : repeated.repeated(length);
        if (whole.size() <= limit) {
            QCOMPARE(kept, whole);
            return;
        }
        QVERIFY(kept.size() <= limit);
        // The mark counts towards the limit: a cut text holds at most limit - 1 units of the
        // original and the mark after them.
        QCOMPARE(kept.back(), PanelLimit::CutMark);
        QVERIFY(whole.startsWith(kept.chopped(1)));
        // One unit of slack is allowed for surrogate pairs. If the space before the mark is odd,
        // the last pair does not fit and is left out whole, which ends one unit short of the
        // limit; a text of plain letters has no such gap.
        QVERIFY(kept.size() >= limit - 1);
    }

    // A list keeps its first tickets, and says so when more came.
    void listKeepsTheFirst_data() {
        QTest::addColumn<int>("sent");
        QTest::newRow("at the limit") << PanelLimit::Tickets;
        QTest::newRow("one past it") << PanelLimit::Tickets + 1;
        QTest::newRow("280,000") << 280000;
    }

    void listKeepsTheFirst() {
        QFETCH(int, sent);
        // Each record also carries a conversation, which the list has no use for. With 280,000 of
        // them the reader has a lot to step over without holding it.
        const QByteArray list = records(sent, [](int) {
            return QByteArray(",\"title\":\"T\",\"status\":1,\"follow\":[{\"id\":1,\"type\":1,\"content\":\"never kept\"}]");
        });
        panel->setReply("GET", kList, FakePanelReply::raw(successEnvelope("{\"page\":1,\"size\":50,\"total\":" +
                                                                          QByteArray::number(sent) + ",\"list\":" + list + '}')));
        QVERIFY(tickets->fetchTickets(1, 50, -1));
        const int kept = std::min(sent, PanelLimit::Tickets);
        QCOMPARE(tickets->ticketCount(), kept);
        QCOMPARE(tickets->getTicket(0).value("id").toInt(), 1);
        QCOMPARE(tickets->getTicket(kept - 1).value("id").toInt(), kept);
        // The total is what the panel says, not what was kept, so the page can still show how many
        // tickets there are when the list was cut.
        QCOMPARE(tickets->totalTickets(), sent);
        QCOMPARE(tickets->ticketsCut(), sent > kept);
        // A cached page keeps its sign.
        panel->setReply("GET", kList, listReply({ticket(1)}));
        QVERIFY(tickets->fetchTickets(1, 50, 4));
        QVERIFY(!tickets->ticketsCut());
        // The short page fetched in between cleared the sign. Coming back to the first page must
        // bring its own sign back along with its tickets.
        QVERIFY(tickets->ensureTickets(1, 50, -1));
        QCOMPARE(tickets->ticketsCut(), sent > kept);
    }

    // An image reply's inline picture is held once as bytes, under a source that stays the same while the
    // picture does, and goes with the conversation; anything else sent as a picture is dropped.
    void picturesAreHeldOnce() {
        const QByteArray png = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        const QByteArray inlinePng = "data:image/png;base64," + png.toBase64();
        // As a panel may write it: with its slashes escaped.
        const QByteArray escaped = QByteArray(inlinePng).replace("/", "\\/");
        // Five replies: the same picture twice, written in two ways, then a web address, inline
        // data of another type, and a text reply that happens to hold picture data. The first two
        // must share one source, and the other three must have no picture.
        const QByteArray body = successEnvelope("{\"id\":17,\"follow\":["
                                "{\"id\":1,\"type\":2,\"content\":\"" + inlinePng + "\"},"
                                "{\"id\":2,\"type\":2,\"content\":\"" + escaped + "\"},"
                                "{\"id\":3,\"type\":2,\"content\":\"https://example.com/a.png\"},"
                                "{\"id\":4,\"type\":2,\"content\":\"data:text/html;base64,PGI+\"},"
                                "{\"id\":5,\"type\":1,\"content\":\"" + inlinePng + "\"}]}");
        // The store is shared by the whole process, so the checks compare with the count before
        // instead of expecting fixed numbers.
        const int heldBefore = PictureStore::count();
        panel->setReply("GET", kDetail, FakePanelReply::raw(body));
        QVERIFY(tickets->fetchTicketDetail(17));
        QVariantList rows = tickets->getFollows();
        QStringList pictures;
        for (const QVariant& row : rows)
            pictures.append(row.toMap().value("picture").toString());
        const QString source = pictures.first();
        QVERIFY(PictureStore::isHeldSource(source));
        QCOMPARE(pictures, (QStringList{source, source, "", "", ""}));
        QCOMPARE(PictureStore::find(source).value_or(QByteArray()), png);
        QCOMPARE(PictureStore::count(), heldBefore + 1);
        // Once the bytes are in the store, the long data text is not handed on as content a second
        // time.
        QCOMPARE(rows.first().toMap().value("content").toString(), QString());
        // A text reply shows its text, whatever it holds.
        QCOMPARE(rows.last().toMap().value("content").toString(), QString::fromLatin1(inlinePng));

        // The conversation read again: the same source, the bytes still held once.
        QVERIFY(tickets->fetchTicketDetail(17));
        QCOMPARE(tickets->getFollows().first().toMap().value("picture").toString(), source);
        QCOMPARE(PictureStore::count(), heldBefore + 1);

        // Another ticket's conversation replaces it; signing out forgets it.
        panel->setReply("GET", kDetail, FakePanelReply::success(ticket(18)));
        QVERIFY(tickets->fetchTicketDetail(18));
        // Ticket 18 has no replies, so nothing refers to the picture any more and it has to leave
        // the store. The same goes for the logout further down, which must bring the count back to
        // where it began.
        QVERIFY(!PictureStore::find(source));
        panel->setReply("GET", kDetail, FakePanelReply::raw(body));
        QVERIFY(tickets->fetchTicketDetail(17));
        QVERIFY(PictureStore::find(source));
        auth->logout();
        QVERIFY(!PictureStore::find(source));
        QCOMPARE(PictureStore::count(), heldBefore);
    }

    // The drawer's timer may ask again while the same ticket's detail is still on its way.
    void detailOfTheSameTicketWaitsOnce() {
        // Held, so the first call is still waiting when the second one is made. The same reply
        // would also answer a second request, which is why the requests are counted.
        panel->setReply("GET", kDetail, FakePanelReply::success(ticket(17)).withHold());
        bool nested = false;
        bool nestedResult = false;
        int requestsSeenByNested = 0;
        // Once the reply is held, the second call runs inside the first one's wait.
        connect(panel.get(), &FakePanel::requestReceived, this, [&] {
            QTimer::singleShot(0, this, [&] {
                // Guards two cases: a second request would queue this again, and a turn of the
                // loop that comes before the reply is held would be too early.
                if (nested || panel->heldCount() == 0)
                    return;
                nested = true;
                // The nested call returns true at once, without a request and without a signal of
                // its own: the fetch already on its way will bring the ticket. Waiting here
                // instead would never end, as the reply is released only after it returns.
                nestedResult = tickets->fetchTicketDetail(17);
                requestsSeenByNested = panel->requestCount("GET", kDetail);
                panel->releaseHeld();
            });
        });
        QVERIFY(tickets->fetchTicketDetail(17));
        QVERIFY(nested);
        QVERIFY(nestedResult);
        QCOMPARE(requestsSeenByNested, 1);
        QCOMPARE(panel->requestCount("GET", kDetail), 1);
        QCOMPARE(recorder->count("ticketDetailFetched"), 1);
        // The slots capture local variables by reference, so the connection must not outlive this
        // function.
        disconnect(panel.get(), nullptr, this, nullptr);
    }

    // A list fetch's wait lets other calls run; one that finishes first clears the loading flag, so the
    // user's next filter may load or come from the cache inside it. The older list must not come back
    // over it, though its page is still cached.
    void listChosenDuringAnOuterWaitStays_data() {
        QTest::addColumn<bool>("cached");
        QTest::newRow("fetched") << false;
        QTest::newRow("from the cache") << true;
    }

    void listChosenDuringAnOuterWaitStays() {
        QFETCH(bool, cached);
        if (cached) {
            panel->setReply("GET", kList, listReply({ticket(4, QStringLiteral("Closed one"), 4)}));
            QVERIFY(tickets->fetchTickets(1, 50, 4));
        }
        // Replies leave the queue in order: the outer call gets the held one, and the filter
        // chosen inside its wait gets the next. In the cached row the second is not used, because
        // that page was loaded beforehand.
        panel->enqueueReply("GET", kList, listReply({ticket(1), ticket(2)}).withHold());
        panel->enqueueReply("GET", kList, listReply({ticket(4, QStringLiteral("Closed one"), 4)}));
        panel->setReply("GET", kDetail, FakePanelReply::success(ticket(17)));
        bool nested = false;
        duringFirstWait(kList, [&] {
            nested = true;
            // The nested detail fetch is there to clear the loading flag while the outer list is
            // still waiting, which is the state in which the next filter can be chosen.
            QVERIFY(tickets->fetchTicketDetail(17));
            QVERIFY(!tickets->isLoading());
            QVERIFY(tickets->ensureTickets(1, 50, 4));
        });
        const bool outer = tickets->fetchTickets(1, 50, -1);
        disconnect(panel.get(), nullptr, this, nullptr);
        // The outer call did its work and returns true, but it must leave the shown list alone:
        // ticket 4 stays. Its own page went into the cache, as the checks below show by switching
        // to it without another request.
        QVERIFY(outer);
        QVERIFY(nested);
        QCOMPARE(tickets->ticketCount(), 1);
        QCOMPARE(tickets->getTicket(0).value("id").toInt(), 4);
        QVERIFY(tickets->hasFetchedTickets(-1, 1, 50));
        QVERIFY(tickets->ensureTickets(1, 50, -1));
        QCOMPARE(tickets->ticketCount(), 2);
        // Two in both rows: the outer request plus the nested one, or the outer request plus the
        // earlier fetch that filled the cache.
        QCOMPARE(panel->requestCount("GET", kList), 2);
    }

    // A detail fetch that runs inside another one's wait answers last-started-first: what it shows
    // must not be replaced by the older answer of the outer wait, nor be skipped after a reply or close.
    void nestedDetailFetches_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("another ticket opened") << "open 18";
        QTest::newRow("a reply posted, the drawer reloads") << "reply";
        QTest::newRow("the ticket closed, the drawer reloads") << "close";
    }

    void nestedDetailFetches() {
        QFETCH(QString, meanwhile);
        // The newer answer differs from the older one by its id, its status or at least its single
        // reply, so the checks at the end can tell which one is on show.
        QJsonObject after = ticket(meanwhile == "open 18" ? 18 : 17, QStringLiteral("Title"), meanwhile == "close" ? 4 : 1);
        after.insert("follow", QJsonArray{QJsonObject{{"id", 1}, {"ticket_id", 17}, {"from", "User"}, {"type", 1},
                                                      {"content", "Thanks"}}});
        // The first request gets the older answer and waits for it; the second is answered at
        // once. So the call that started last finishes first, and the outer one comes back with
        // stale data.
        panel->enqueueReply("GET", kDetail, FakePanelReply::success(ticket(17)).withHold());
        panel->enqueueReply("GET", kDetail, FakePanelReply::success(after));
        panel->setReply("POST", kFollow, FakePanelReply::success());
        panel->setReply("PUT", kTicket, FakePanelReply::success());
        // What the detail drawer does after a reply or a close.
        connect(tickets, &TicketHandler::followCreated, this, [this] { tickets->fetchTicketDetail(17); });
        connect(tickets, &TicketHandler::ticketClosed, this, [this] { tickets->fetchTicketDetail(17); });
        bool nested = false;
        // For a reply or a close, the nested fetch is started by the signal of that call, through
        // the two connections above.
        duringFirstWait(kDetail, [&] {
            nested = true;
            if (meanwhile == "open 18")
                QVERIFY(tickets->fetchTicketDetail(18));
            else if (meanwhile == "reply")
                QVERIFY(tickets->createFollow(17, QStringLiteral("Thanks")));
            else
                QVERIFY(tickets->closeTicket(17));
        });
        const bool outer = tickets->fetchTicketDetail(17);
        disconnect(panel.get(), nullptr, this, nullptr);
        // The handler outlives this test, so connections left on it would send extra detail
        // requests in later tests that reply or close.
        disconnect(tickets, nullptr, this, nullptr);
        QVERIFY(outer);
        QVERIFY(nested);
        // Two requests even where the ticket is the same: after a reply or a close the fetch in
        // flight is out of date, so it may not stand in for the new one as it does in
        // detailOfTheSameTicketWaitsOnce().
        QCOMPARE(panel->requestCount("GET", kDetail), 2);
        // Only the nested fetch announces itself. The outer one returns true but shows nothing and
        // says nothing.
        QCOMPARE(recorder->count("ticketDetailFetched"), 1);
        const QVariantMap shown = tickets->getDetailTicket();
        QCOMPARE(shown.value("id").toInt(), after.value("id").toInt());
        QCOMPARE(shown.value("status").toInt(), after.value("status").toInt());
        QCOMPARE(tickets->getFollows().size(), 1);
        QVERIFY(!tickets->isLoading());
    }

    // A reply that arrives after the account changed belongs to nobody: nothing is stored or shown.
    void replyAfterAccountChangeIsDropped_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("accepted"); // the held reply's outcome (the writing calls)
        QTest::newRow("list") << "list" << true;
        QTest::newRow("detail") << "detail" << true;
        QTest::newRow("create accepted") << "create" << true;
        QTest::newRow("create refused") << "create" << false;
        QTest::newRow("close accepted") << "close" << true;
        QTest::newRow("close refused") << "close" << false;
        QTest::newRow("reply accepted") << "reply" << true;
        QTest::newRow("reply refused") << "reply" << false;
    }

    void replyAfterAccountChangeIsDropped() {
        QFETCH(QString, call);
        QFETCH(bool, accepted);
        // The writing calls are tried both ways, because a success and a failure take different
        // paths to a signal, and both have to stay silent.
        const FakePanelReply written =
            accepted ? FakePanelReply::success(ticket(1)) : FakePanelReply::error(500, "Server error");
        panel->setReply("GET", kList, listReply({ticket(1)}).withHold());
        panel->setReply("GET", kDetail, FakePanelReply::success(ticket(1)).withHold());
        panel->setReply("POST", kTicket, FakePanelReply(written).withHold());
        panel->setReply("PUT", kTicket, FakePanelReply(written).withHold());
        panel->setReply("POST", kFollow, FakePanelReply(written).withHold());
        connect(panel.get(), &FakePanel::requestReceived, this, [&](const QString&, const QString& path) {
            // The sign-in made inside the wait also reaches the panel. Without this filter its
            // request would queue another logout.
            if (path != kList && path != kDetail && path != kTicket && path != kFollow)
                return;
            // Runs while the call waits: the first account leaves, another signs in, and only then
            // is the old answer released. The handler must notice that the session is not the one
            // it asked for, since somebody is logged in again by then.
            QTimer::singleShot(0, this, [&] {
                auth->logout();
                signIn(QStringLiteral("other@example.com"), QStringLiteral("session-other"));
                panel->releaseHeld();
            });
        });
        recorder->clear();
        bool result = true;
        if (call == "list")
            result = tickets->fetchTickets(1, 50, -1);
        else if (call == "detail")
            result = tickets->fetchTicketDetail(1);
        else if (call == "create")
            result = tickets->createTicket(QStringLiteral("Title"), QStringLiteral("Text"));
        else if (call == "close")
            result = tickets->closeTicket(1);
        else
            result = tickets->createFollow(1, QStringLiteral("Text"));
        disconnect(panel.get(), nullptr, this, nullptr);
        // False even when the panel accepted the request, because there is no one left to whom the
        // success belongs.
        QVERIFY(!result);
        QCOMPARE(tickets->ticketCount(), 0);
        QVERIFY(tickets->getDetailTicket().isEmpty());
        QVERIFY(!tickets->hasFetchedTickets(-1, 1, 50));
        // The new account's page hears nothing of the old account's request.
        for (const char* name : {"operationFailed", "ticketDetailFetched", "ticketCreated", "ticketClosed",
                                 "followCreated"})
            QVERIFY2(!recorder->names().contains(QLatin1String(name)), name);
        QVERIFY(!tickets->isLoading());
    }

    // The account changed while its picture was being prepared: the picture goes to nobody.
    void pictureOfTheLeftAccountGoesNowhere() {
        const QString path = writeImage(files.filePath("left.jpg"), photoLike(1600, 1200), "jpeg");
        QVERIFY(!path.isEmpty());
        panel->setReply("POST", kFollow, FakePanelReply::success(ticket(1)));
        // Preparation lets the event loop turn, so this timer fires between the start of the call
        // and the moment the picture would be posted.
        QTimer::singleShot(0, this, [this] {
            auth->logout();
            signIn(QStringLiteral("other@example.com"), QStringLiteral("session-other"));
        });
        recorder->clear();
        QVERIFY(!tickets->createImageFollow(1, QUrl::fromLocalFile(path)));
        // Shows that the switch really happened before the call returned; without it the missing
        // request would prove little.
        QCOMPARE(auth->userEmail(), QStringLiteral("other@example.com"));
        QCOMPARE(panel->requestCount("POST", kFollow), 0);
        QVERIFY(!signalNames().contains(QStringLiteral("operationFailed")));
        QVERIFY(!tickets->isUploadingImage());
    }

    void imageReplies_data() {
        // The file column is a name in the temporary folder, except for "relative" and "remote",
        // which the test turns into addresses of their own. An empty error means the reply must go
        // out.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("photo") << "photo.jpg" << "";
        QTest::newRow("png named jpg is read as png") << "drawing.jpg" << "";
        QTest::newRow("text named png") << "notes.png" << "Unsupported ticket image format";
        // Every format the page's chooser offers.
        QTest::newRow("TIFF") << "scan.tif" << "";
        QTest::newRow("icon file") << "icon.ico" << "";
        // A few bytes declaring a tile of 40000 x 40000, which libtiff would decode at once.
        QTest::newRow("TIFF of one huge tile") << "tile.tif" << "Failed to read ticket image";
        QTest::newRow("missing file") << "gone.png" << "Failed to read ticket image";
        QTest::newRow("a folder") << "folder" << "Failed to read ticket image";
        QTest::newRow("relative path") << "relative" << "Failed to read ticket image";
        QTest::newRow("remote address") << "remote" << "Failed to read ticket image";
        QTest::newRow("over the size cap") << "huge.png" << "Failed to read ticket image";
        // The first fit of 40000 x 10 is 3840 x 0: nothing left to encode.
        QTest::newRow("sliver that fits to nothing") << "sliver.png" << "Failed to convert ticket image";
    }

    void imageReplies() {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QVERIFY(!writeImage(files.filePath("photo.jpg"), photoLike(800, 600), "jpeg").isEmpty());
        QVERIFY(!writeImage(files.filePath("drawing.jpg"), photoLike(64, 64), "png").isEmpty());
        QVERIFY(!writeImage(files.filePath("scan.tif"), photoLike(64, 64), "tiff").isEmpty());
        QVERIFY(!writeImage(files.filePath("icon.ico"), photoLike(64, 64), "ico").isEmpty());
        QFile tile(files.filePath("tile.tif"));
        QVERIFY(tile.open(QIODevice::WriteOnly));
        // A small picture whose tile is declared far larger than itself. The size of the tile has
        // to be looked at as well, since the picture's own 64 x 64 gives no hint of the memory its
        // decoding would take.
        tile.write(HostilePictures::declaringTiff(QSize(64, 64), QSize(40000, 40000)));
        tile.close();
        // Fitting the width scales by 3840 / 40000, and 10 rows times 0.096 is 0.96, which is cut
        // to 0 rows.
        QImage sliver(40000, 10, QImage::Format_RGB32);
        sliver.fill(Qt::darkCyan);
        QVERIFY(!writeImage(files.filePath("sliver.png"), sliver, "png").isEmpty());
        QFile notes(files.filePath("notes.png"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture");
        notes.close();
        QFile huge(files.filePath("huge.png"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // One byte over the cap, made by growing an empty file. It holds no picture, just as
        // notes.png does not, yet the expected error is the one for reading and not the one for
        // the format: the size is checked first.
        QVERIFY(huge.resize(TicketImage::kMaxFileBytes + 1));
        huge.close();
        QDir(files.path()).mkpath("folder");

        QUrl url = QUrl::fromLocalFile(files.filePath(file));
        if (file == "relative")
            url = QUrl::fromLocalFile(QStringLiteral("photo.jpg"));
        else if (file == "remote")
            url = QUrl(QStringLiteral("http://127.0.0.1:1/photo.jpg"));

        panel->setReply("POST", kFollow, FakePanelReply::success());
        QSignalSpy uploading(tickets, &TicketHandler::isUploadingImageChanged);
        QCOMPARE(tickets->createImageFollow(17, url), error.isEmpty());
        QVERIFY(!tickets->isUploadingImage());
        // On and off again, once each. Refused files go through the same pair, so a page showing
        // progress always sees it end.
        QCOMPARE(uploading.count(), 2);
        if (error.isEmpty()) {
            QCOMPARE(signalNames(), QStringList{"followCreated"});
            const QJsonObject body = panel->lastRequest().json();
            QCOMPARE(body.value("type").toInt(), 2);
            const QString content = body.value("content").toString();
            // WebP depends on an image plugin of the Qt installation, so the expected type follows
            // what this one can write, with PNG as the fallback.
            const bool webp = QImageWriter::supportedImageFormats().contains("webp");
            QVERIFY(content.startsWith(webp ? "data:image/webp;base64," : "data:image/png;base64,"));
            QVERIFY(content.size() <= TicketImage::kMaxDataUrlLength);
            const QImage sent = QImage::fromData(QByteArray::fromBase64(content.section(',', 1).toLatin1()));
            // Pictures that fit the box keep their size: they are neither enlarged nor reduced.
            QCOMPARE(sent.size(), file == "photo.jpg" ? QSize(800, 600) : QSize(64, 64));
        } else {
            QCOMPARE(signalNames(), QStringList{"operationFailed"});
            QCOMPARE(failure(), error);
            // A picture that cannot be prepared is refused locally, before anything is sent.
            QCOMPARE(panel->requestCount(), 0);
        }
    }

    void replyFailures_data() {
        // Type 1 is a text reply and type 2 an image. The type picks the text shown when the panel
        // gives none; a message from the panel or an expired session reads the same for both.
        QTest::addColumn<int>("type");
        QTest::addColumn<FakePanelReply>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("text, empty message") << 1 << FakePanelReply::envelope("") << "Failed to create reply";
        QTest::newRow("image, empty message") << 2 << FakePanelReply::envelope("") << "Failed to upload ticket image";
        QTest::newRow("text, panel message") << 1 << FakePanelReply::envelope("Ticket closed") << "Ticket closed";
        QTest::newRow("text, HTTP 401") << 1 << FakePanelReply::error(401, "x") << kAuthExpired;
    }

    void replyFailures() {
        QFETCH(int, type);
        QFETCH(FakePanelReply, reply);
        QFETCH(QString, error);
        panel->setReply("POST", kFollow, reply);
        // Hands over finished content, so no picture is read or prepared and only the answer to
        // the post is under test.
        QVERIFY(!tickets->createFollowWithType(17, QStringLiteral("data:image/png;base64,AA=="), type));
        QCOMPARE(failure(), error);
        QVERIFY(!tickets->isLoading());
    }

    // The box fit before the first encoding.
    void firstFit_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("fitted");
        // The box is 3840 x 2160 and the tighter side sets the scale. 8000 x 4000 is held by its
        // width, a factor of 0.48, and 2000 x 5000 by its height, a factor of 0.432, which gives
        // 864 x 2160. For 3841 x 2160 the height comes to 2159.4 and is rounded down.
        QTest::newRow("wide") << QSize(8000, 4000) << QSize(3840, 1920);
        QTest::newRow("4000x2000") << QSize(4000, 2000) << QSize(3840, 1920);
        QTest::newRow("tall") << QSize(2000, 5000) << QSize(864, 2160);
        QTest::newRow("one pixel over") << QSize(3841, 2160) << QSize(3840, 2159);
        QTest::newRow("exactly the box") << QSize(3840, 2160) << QSize(3840, 2160);
    }

    void firstFit() {
        QFETCH(QSize, source);
        QFETCH(QSize, fitted);
        QImage image(source, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = writeImage(files.filePath("fit.png"), image, "png");
        QVERIFY(!path.isEmpty());
        QString error;
        QList<QSize> sizes;
        // The last argument collects the size tried in each encoding round. The first entry is the
        // fit to the box, whatever smaller sizes come after it.
        QVERIFY(!TicketImage::prepareContent(QUrl::fromLocalFile(path), &error, &sizes).isEmpty());
        QCOMPARE(sizes.first(), fitted);
    }

    // Phone and camera photos far above the reader's usual allocation limit are read at their first fit.
    void largePicturesAreRead_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("fitted");
        // The photos in 4:3 are held by the height: 6336 x 2160 / 4752 is 2880. The panorama is
        // held by the width: 4000 x 3840 / 16000 is 960.
        QTest::newRow("30 MP") << QSize(6336, 4752) << QSize(2880, 2160);
        QTest::newRow("48 MP") << QSize(8064, 6048) << QSize(2880, 2160);
        QTest::newRow("108 MP") << QSize(12000, 9000) << QSize(2880, 2160);
        QTest::newRow("panorama") << QSize(16000, 4000) << QSize(3840, 960);
    }

    void largePicturesAreRead() {
        QFETCH(QSize, source);
        QFETCH(QSize, fitted);
        QElapsedTimer made;
        made.start();
        const QString path = cameraPicture(files, source);
        QVERIFY(!path.isEmpty());
        // Taken apart from the preparation, so the printed times do not mix the making of the test
        // file with the work under test. For a file that already existed it is close to nothing.
        const qint64 making = made.elapsed();
        QString error;
        QList<QSize> sizes;
        QElapsedTimer timer;
        timer.start();
        const QString content = TicketImage::prepareContent(QUrl::fromLocalFile(path), &error, &sizes);
        qInfo("%dx%d picture (%lld MB file, made in %lld ms): prepared in %lld ms, %d round(s)", source.width(),
              source.height(), QFileInfo(path).size() >> 20, making, timer.elapsed(), int(sizes.size()));
        QVERIFY2(!content.isEmpty(), qPrintable(error));
        QVERIFY(content.size() <= TicketImage::kMaxDataUrlLength);
        // value(0) gives an invalid size for an empty list, so a run without any round fails the
        // comparison instead of stopping the program.
        QCOMPARE(sizes.value(0), fitted);
    }

    // While a 108 MP photo is prepared for a reply, the window's thread keeps running: it never works
    // 100 ms of CPU without a turn of its event loop, nor is it held up 500 ms of its own (a wait in a
    // call; its turns in a loaded machine's run queue left out). Decoding the photo there takes seconds,
    // and so does a wait for the thread that decodes it.
    void windowKeepsDrawingDuringPreparation() {
        const QString path = cameraPicture(files, QSize(12000, 9000));
        QVERIFY(!path.isEmpty());
        panel->setReply("POST", kFollow, FakePanelReply::success());
        std::optional<LoopCpuProbe> work(std::in_place);
        std::optional<StallProbe> lateness(std::in_place);
        // -1 means not measured yet. stop() uses it to act once, and the wait below uses it to see
        // that stop() has run.
        qint64 longestCpuMs = -1;
        qint64 worstLateMs = -1;
        QString report;
        // Measured until the prepared picture goes out, not during the post.
        const auto stop = [&] {
            if (longestCpuMs >= 0)
                return;
            longestCpuMs = work->longestMs();
            worstLateMs = lateness->worstLateMs();
            report = QStringLiteral("GUI thread: %1; %2").arg(work->report(), lateness->report());
        };
        // The post is the first request the panel gets in this test, so its arrival marks the end
        // of the preparation.
        connect(panel.get(), &FakePanel::requestReceived, this, stop);
        const bool sent = tickets->createImageFollow(17, QUrl::fromLocalFile(path));
        QVERIFY(sent);
        QTRY_VERIFY_WITH_TIMEOUT(longestCpuMs >= 0, waitMs(60000));
        qInfo("108 MP reply prepared: %s", qPrintable(report));
        QVERIFY2(worstLateMs >= 0, qPrintable(report));
        // A sanitizer slows the code down far too much for limits in milliseconds. Such a build
        // still checks that the reply went out and that the probe measured something.
        if (kSanitized)
            return;
        QVERIFY2(longestCpuMs < 100, qPrintable(report));
        QVERIFY2(worstLateMs < 500, qPrintable(report));
    }

    // A progressive JPEG of a few hundred bytes declaring 30000 x 30000 is refused from its header, before
    // libjpeg would keep its coefficients (about 2.7 GB); the process holds little more than before.
    void hugeProgressivePictureIsRefusedCheaply() {
        const QString path = files.filePath(QStringLiteral("declaring-30000.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(HostilePictures::declaringJpeg(30000, HostilePictures::JpegKind::Progressive));
        file.close();
        // Far below what decoding would take and well above the ordinary needs of opening a file,
        // so the check does not hang on small differences between runs.
        const qint64 bound = 64 * 1024 * 1024;
        PeakMemory memory;
        // The measurement reads the process's own status from /proc, so the test needs a system
        // that has it and fails with this message elsewhere.
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        QString error;
        const QString content = TicketImage::prepareContent(QUrl::fromLocalFile(path), &error);
        // Read straight after the call, so that the printing and checking below do not count.
        const qint64 peak = memory.stop();
        qInfo("%lld MB before, %lld MB at the peak", memory.before >> 20, peak >> 20);
        QVERIFY2(peak - memory.before < bound,
                 qPrintable(QStringLiteral("%1 MB above the start").arg((peak - memory.before) >> 20)));
        QVERIFY(content.isEmpty());
        QCOMPARE(error, QStringLiteral("Failed to read ticket image"));
    }

    // A large photograph walks down the ladder and ends within the limit (timing printed, not asserted).
    void largePhotographFitsTheLimit() {
        // The default grain of 48 makes the picture hard to compress, unlike the tiles of
        // cameraPicture(), so one round is not expected to be enough.
        const QString path = writeImage(files.filePath("large.jpg"), photoLike(4032, 3024), "jpeg");
        QVERIFY(!path.isEmpty());
        QString error;
        QList<QSize> sizes;
        QElapsedTimer timer;
        timer.start();
        const QString content = TicketImage::prepareContent(QUrl::fromLocalFile(path), &error, &sizes);
        qInfo("4032x3024 photograph: %d round(s), %lld ms, %lld characters, last size %dx%d",
              int(sizes.size()), timer.elapsed(), qint64(content.size()), sizes.last().width(), sizes.last().height());
        QVERIFY2(!content.isEmpty(), qPrintable(error));
        QVERIFY(content.size() <= TicketImage::kMaxDataUrlLength);
        // Each size is the one before it times 0.82, rounded to the nearest pixel: 2880 x 2160
        // gives 2361.6 x 1771.2, so 2362 x 1771, and that gives 1937 x 1452.
        const QList<QSize> ladder{{2880, 2160}, {2362, 1771}, {1937, 1452}, {1588, 1191}, {1302, 977},
                                  {1068, 801},  {876, 657},   {718, 539},   {589, 442},   {483, 362}};
        // How many rounds it takes depends on the encoder, so only the steps really taken are
        // compared. More than ten rounds would fail, because the ladder here ends there.
        QCOMPARE(sizes, ladder.mid(0, sizes.size()));
    }
};

// Supplies main() with the application object that the event loop and the image classes need. The
// class is declared in this source file, so its generated moc code has to be included below it.
QTEST_MAIN(TicketHandlerTest)
#include "tst_tickethandler.moc"
