// The real window against the demo panel in this process, whose announcement lists, user record and version
// file are as large as their reply caps allow: the window answers while each is fetched and shown, its
// memory stays within a fixed bound, and a page of ten thousand notices opens as fast as one of ten.
#include "announcementHandler.h"
#include "api.h"
#include "appwindow.h"
#include "authHandler.h"
#include "buildconfig.h"
#include "demopanel.h"
#include "networkHandler.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "seed.h"
#include "versionChecker.h"
#include "windowcost.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

const QString kListPath = pathOf(ApiEndpoints::Announcement::List);
const QString kUserPath = pathOf(ApiEndpoints::User::Info);
const QString kVersionPath = QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)).path();

// What the window may hold at its peak above the start of a step, and how long its thread may work without
// a turn of its event loop, whatever the reply within its cap. The reply is in the process twice more: as
// this test's panel writes it and as the app receives it.
constexpr qint64 kMemoryBoundMb = 300;
constexpr qint64 kCpuBoundMs = 300;
// A page of 10,000 notices shows within this factor of the GUI thread's CPU time a page of 10 takes.
constexpr qint64 kOpenFactor = 2;
// Below this, CPU time says little of the page's own cost (a frame's drawing varies by some milliseconds);
// making every row of 10,000 takes seconds.
constexpr qint64 kOpenFloorMs = 100;

// As many of the smallest shown popup notices as the cap holds, the first with an id and a title.
QByteArray smallestPopups(int firstId, const QByteArray& firstTitle, int* count) {
    const QByteArray first = "{\"id\":" + QByteArray::number(firstId) + ",\"title\":\"" + firstTitle +
                             "\",\"show\":true,\"popup\":true}";
    const QByteArray small = ",{\"show\":true,\"popup\":true}";
    const qsizetype room = ReplyLimit::PanelJson - 200 - first.size();
    *count = 1 + int(room / small.size());
    return successEnvelope("{\"announcements\":[" + first + small.repeated(*count - 1) + "]}");
}

} // namespace

class NoticeWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("notice-window-")};
    QByteArray pageBody;
    QByteArray popupBody;

    AnnouncementHandler* notices() const { return AnnouncementHandler::getInstance(); }
    QQuickItem* page() const { return app.item(QStringLiteral("announcementPage")); }

    void serveLists() {
        demo.server().setHandler("GET", kListPath, [this](const FakePanelRequest& request) {
            const bool popupOnly = request.queryItem(QStringLiteral("popup")) == QLatin1String("true");
            return FakePanelReply::raw(popupOnly ? popupBody : pageBody, 200, "application/json");
        });
    }

    // The page's first row shows `title`, drawn.
    bool pageShows(int count, const QString& title) const {
        QQuickItem* row = app.item(QStringLiteral("announcementRow0"));
        return notices()->pageAnnouncementCount() == count && !notices()->isLoading() && row && row->isVisible() &&
               app.child(row, QStringLiteral("announcementRowTitle"))->property("text").toString() == title;
    }

    // The page fetches its list again, as the pull gesture asks it to.
    void refreshPage() { QMetaObject::invokeMethod(page(), "manualRefreshAnnouncements"); }

    // Runs `step` until `shown`: the window answers throughout and its memory stays within the bound.
    template <class Step, class Shown> void expectAnswering(const QString& what, Step step, Shown shown) {
        expectWithinBounds(measureWindowCost(app.window, step, shown), what, kCpuBoundMs, kMemoryBoundMb);
    }

    // The GUI thread's CPU time from the end of the page's fetch to the second frame drawn with its rows,
    // the least of three; the wall-clock time is logged as a figure.
    qint64 openCpuMs(int count) {
        pageBody = noticeListBody(count, "Open " + QByteArray::number(count), 1);
        const QString title = QStringLiteral("Open %1").arg(count);
        qint64 best = -1;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            qint64 startCpuMs = 0;
            const QMetaObject::Connection started =
                connect(notices(), &AnnouncementHandler::isLoadingChanged, this, [&] {
                    if (!notices()->isLoading()) {
                        clock.start();
                        startCpuMs = threadCpuMs();
                    }
                });
            refreshPage();
            const bool shown = QTest::qWaitFor(
                [&] { return pageShows(std::min(count, PanelLimit::Notices), title); }, waitMs(120000));
            disconnect(started);
            if (!shown || !clock.isValid())
                return -1;
            int frames = 0;
            const QMetaObject::Connection counting =
                connect(app.window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
            app.window->update();
            const bool drawn =
                QTest::qWaitFor([&] { return frames >= 2 || (app.window->update(), false); }, waitMs(20000));
            disconnect(counting);
            if (!drawn)
                return -1;
            const qint64 took = threadCpuMs() - startCpuMs;
            qInfo("%d notices: open in %lld ms of CPU, %lld ms on the clock", count, took, clock.elapsed());
            best = best < 0 ? took : std::min(best, took);
            // The next run's list differs, so its rows are made anew.
            pageBody = noticeListBody(1, "Between", 1);
            refreshPage();
            if (!QTest::qWaitFor([&] { return pageShows(1, QStringLiteral("Between")); }, waitMs(20000)))
                return -1;
            pageBody = noticeListBody(count, "Open " + QByteArray::number(count), 1);
        }
        return best;
    }

private slots:
    void initTestCase() {
        app.openWith(demo.server());
        QVERIFY(AuthHandler::getInstance()->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();
        app.expectPopupAnnouncement(true);
        pageBody = noticeListBody(10, "First of ten", 1);
        popupBody = successEnvelope("{\"announcements\":[]}");
        serveLists();
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection", Q_ARG(QVariant, 5));
        QTRY_VERIFY_WITH_TIMEOUT(pageShows(10, QStringLiteral("First of ten")), waitMs(20000));
    }

    void cleanupTestCase() { app.shutDown(); }

    // The announcements page at its reply cap: the window answers while the list comes, the page keeps the
    // first notices and says so under them.
    void pageAtItsCap_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("10,000 notices, 1.2 MB") << 10000;
        QTest::newRow("60,000 notices, 7.4 MB") << 60000;
    }

    void pageAtItsCap() {
        QFETCH(int, count);
        const QString title = QStringLiteral("First of %1").arg(count);
        pageBody = noticeListBody(count, title.toUtf8(), 1000);
        QVERIFY(pageBody.size() <= ReplyLimit::PanelJson);
        expectAnswering(QStringLiteral("%1 notices, %2 bytes").arg(count).arg(pageBody.size()), [this] { refreshPage(); },
                        [&] { return pageShows(PanelLimit::Notices, title); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(notices()->pageAnnouncementsCut());
        QQuickItem* list = app.child(page(), QStringLiteral("announcementScroll"));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("announcementsCutLine")), waitMs(10000));
        QCOMPARE(app.item(QStringLiteral("announcementsCutLine"))->property("text").toString(),
                 QStringLiteral("Showing the first %1 notices.").arg(PanelLimit::Notices));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("announcementRow%1").arg(PanelLimit::Notices - 1)),
                                 waitMs(10000));
        app.screenshot(QStringLiteral("page-cut-%1").arg(count));
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    }

    // The page's own cost of a list it has: the rows in sight, whatever the count.
    void tenThousandOpenAsFastAsTen() {
        const qint64 ten = openCpuMs(10);
        const qint64 tenThousand = openCpuMs(10000);
        const QString report =
            QStringLiteral("10 notices open in %1 ms of CPU, 10,000 in %2 ms").arg(ten).arg(tenThousand);
        qInfo("%s", qPrintable(report));
        QVERIFY2(ten >= 0 && tenThousand >= 0, qPrintable(report));
        if (!kSanitized)
            QVERIFY2(tenThousand <= kOpenFactor * std::max(ten, kOpenFloorMs), qPrintable(report));
    }

    // The popup list the window fetches at each sign-in, as many notices as its cap holds: the popup shows
    // the first.
    void popupsAtSignIn() {
        int count = 0;
        popupBody = smallestPopups(7001, "Popup at the cap", &count);
        QVERIFY(popupBody.size() <= ReplyLimit::PanelJson);
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        QObject* dialog = app.window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        QVERIFY(dialog);
        expectAnswering(
            QStringLiteral("sign-in with %1 popups, %2 bytes").arg(count).arg(popupBody.size()),
            [auth] { QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password)); },
            [&] {
                QQuickItem* title = app.item(QStringLiteral("announcementTitleText"));
                return dialog->property("opened").toBool() && title &&
                       title->property("text").toString() == QLatin1String("Popup at the cap");
            });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(notices()->popupAnnouncementCount(), PanelLimit::Notices);
        app.click(app.item(QStringLiteral("announcementCloseX")));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
        popupBody = successEnvelope("{\"announcements\":[]}");
    }

    // A user record whose invite code takes its whole cap: Rewards opens with the code cut and marked.
    void inviteCodeAtItsCap() {
        const QString code(7 * 1000 * 1000, QLatin1Char('K'));
        const QByteArray user = QJsonDocument(QJsonObject{{"msg", "success"},
                                                          {"data", QJsonObject{{"id", 1},
                                                                               {"balance", 0},
                                                                               {"gift_amount", 0},
                                                                               {"refer_code", code}}}})
                                    .toJson(QJsonDocument::Compact);
        QVERIFY(user.size() <= ReplyLimit::PanelJson);
        serveJson(demo.server(), kUserPath, user);
        const QString shown = code.left(PanelLimit::Code - 1) + PanelLimit::CutMark;
        expectAnswering(
            QStringLiteral("Rewards with a %1-byte invite code").arg(code.size()),
            [this] {
                QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection",
                                          Q_ARG(QVariant, 3));
            },
            [&] {
                QQuickItem* text = app.item(QStringLiteral("inviteCodeText"));
                return text && text->isVisible() && text->property("text").toString() == shown;
            });
        if (!QTest::currentTestFailed())
            app.screenshot(QStringLiteral("invite-code-cut"));
    }

    // A version file whose minimum version takes its whole cap: no version, so the gate refuses it and says
    // the check failed.
    void versionFileAtItsCap() {
        const QByteArray minimum = "99.0.0-" + QByteArray(1000 * 1000, 'a');
        const QByteArray file = "{\"min_version\":\"" + minimum + "\",\"update_url\":\"https://tervo.example/download\"}";
        QVERIFY(file.size() <= ReplyLimit::VersionFile);
        serveJson(demo.server(), kVersionPath, file);
        VersionChecker* gate = VersionChecker::getInstance();
        expectAnswering(
            QStringLiteral("version file with a %1-byte minimum").arg(minimum.size()),
            [gate] { gate->checkMinimumSupportedVersion(); },
            [&] { return gate->checked() && !gate->isChecking() && app.shown(QStringLiteral("versionBlocker")); });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(gate->errorMessage(), QStringLiteral("Version response has an invalid min_version"));
        QCOMPARE(app.item(QStringLiteral("versionBlockerTitle"))->property("text").toString(),
                 QStringLiteral("Version Check Failed"));
        QVERIFY(!app.item(QStringLiteral("versionBlockerDetails"))->property("text").toString().contains(u'\n'));
        app.screenshot(QStringLiteral("version-refused"));

        // A good file lets the window in again.
        serveJson(demo.server(), kVersionPath,
                  QJsonDocument(demoSeed().versionFile).toJson(QJsonDocument::Compact));
        gate->checkMinimumSupportedVersion();
        QTRY_VERIFY_WITH_TIMEOUT(gate->canUseApp(), waitMs(20000));
    }
};

QTEST_MAIN(NoticeWindow)
#include "tst_notice_window.moc"
