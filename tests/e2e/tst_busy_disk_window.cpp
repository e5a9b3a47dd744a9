// The real window on a busy disk: other programs write beside it, and every call that waits for data to
// reach the disk takes long. A start, a sign-in with as many plans as are kept and as many notices as a
// reply carries, the announcements opened, a refresh and a resize of the window save what they save, but
// the GUI thread never makes such a call itself: the disk writer does. Nor does a thread that draws look
// in a cache folder, where the GL driver's cache thread makes files, or open a file of the app's own.
#include "appwindow.h"
#include "authHandler.h"
#include "demopanel.h"
#include "disksettled.h"
#include "disksyncs.h"
#include "panelLimits.h"
#include "panelreplies.h"
#include "seed.h"
#include "subscribeHandler.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// The value `name` had in the environment this process was started with (null when none).
QByteArray startedWith(const QByteArray& name) {
    QFile environ(QStringLiteral("/proc/self/environ"));
    if (!environ.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& entry : environ.readAll().split('\0')) {
        if (entry.startsWith(name + '='))
            return entry.mid(name.size() + 1);
    }
    return {};
}

// Each wait for the disk takes this long, as beside writers that keep it busy.
constexpr int kSyncDelayMs = 250;

// Programs that keep the disk busy: each writes a megabyte at a time into a file of its own and waits for
// it to reach the disk, over and over, until it is told to stop.
class BusyWriters {
public:
    explicit BusyWriters(int count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, path = m_dir.filePath(QStringLiteral("busy-%1").arg(i))] {
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    return;
                const QByteArray block(1024 * 1024, 'x');
                for (int n = 0; !m_stop.load(); ++n) {
                    if (n % 32 == 0)
                        file.seek(0); // a file of at most 32 MB
                    file.write(block);
                    file.flush();
                    ::fdatasync(file.handle());
                }
            });
    }
    ~BusyWriters() {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyWriters(const BusyWriters&) = delete;
    BusyWriters& operator=(const BusyWriters&) = delete;

private:
    QTemporaryDir m_dir;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

int rowsStored() {
    return onDiskWriter([] {
        QSqlQuery query(QSqlDatabase::database());
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM subscriptions")) && query.next()
                   ? query.value(0).toInt()
                   : -1;
    });
}

} // namespace

class BusyDiskWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("busy-disk-")};
    const pid_t guiThread = ::gettid();
    // The thread that draws the window, once it has drawn (the GUI thread itself with the basic render loop).
    std::atomic<pid_t> renderThread{0};

private slots:
    void initTestCase() {
        // As many notices as a reply carries, none a popup: no popup announcement lies over the page.
        serveJson(demo.server(), pathOf(ApiEndpoints::Announcement::List),
                  noticeListBody(60000, "First of many", 1));
        serveJson(demo.server(), pathOf(ApiEndpoints::User::Subscribe), planListBody(PanelLimit::UserPlans));
        const QByteArray nodes = shareLinkBody(20);
        demo.server().setHandler("GET", pathOf(ApiEndpoints::Subscribe::Config),
                                 [nodes](const FakePanelRequest&) { return FakePanelReply::raw(nodes); });
    }

    void cleanupTestCase() {
        DiskSyncs::setDelayMs(0);
        app.shutDown();
    }

    void startSignInAnnouncementsRefreshAndResize() {
        const BusyWriters writers(2);
        DiskSyncs::setDelayMs(kSyncDelayMs);
        DiskSyncs::reset();
        // The caches, and the app's own folders: the settings, and the data, where the log is.
        const QStringList folders = {QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                     QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
        for (const QString& folder : folders)
            QVERIFY(QDir::isAbsolutePath(folder));
        DiskSyncs::watchOpens(folders);

        app.openWith(demo.server());
        // The driver has read the switch that keeps its cache off: programs started from here on (a browser
        // opened for a link) get the environment the app was started with.
        QCOMPARE(qgetenv("MESA_SHADER_CACHE_DISABLE"), startedWith("MESA_SHADER_CACHE_DISABLE"));
        connect(app.window, &QQuickWindow::beforeRendering, this, [this] { renderThread = ::gettid(); },
                Qt::DirectConnection);
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        QTRY_VERIFY_WITH_TIMEOUT(app.plansShown(), waitMs(120000));
        QCOMPARE(SubscribeHandler::getInstance()->subscriptionCount(), PanelLimit::UserPlans);

        // The announcements opened from the menu: their rows are drawn as they come.
        QMetaObject::invokeMethod(app.item(QStringLiteral("mainContent")), "selectMenuSection",
                                  Q_ARG(QVariant, 5));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("announcementRow0")), waitMs(120000));
        QQuickItem* firstRow = app.item(QStringLiteral("announcementRow0"));
        QCOMPARE(app.child(firstRow, QStringLiteral("announcementRowTitle"))->property("text").toString(),
                 QStringLiteral("First of many"));
        QVERIFY(AppWindow::framesDrawn(app.window, 20000));

        // A refresh of the plans, as the page's pull does.
        QSignalSpy fetched(SubscribeHandler::getInstance(), &SubscribeHandler::nodesFetched);
        QVERIFY(SubscribeHandler::getInstance()->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), waitMs(120000));

        // The window's size is saved a moment after it changed.
        app.window->setWidth(app.window->width() - 20);
        const int width = app.window->width();
        QTRY_COMPARE_WITH_TIMEOUT(AppSettings::create().value(QStringLiteral("Window/width")).toInt(), width,
                                  waitMs(20000));

        settleDisk();
        DiskSyncs::setDelayMs(0);
        // Nothing that draws the window waits on the disk: not the GUI thread, and no thread for Qt's cache of
        // compiled shaders, which its renderer saved on the thread that draws. Nor does the thread that draws
        // look a shader up in the GL driver's cache, whose own thread makes its files and folders meanwhile;
        // and neither opens a file of the app's own (the log, which each request writes a line to).
        const pid_t drawing = renderThread.load();
        QVERIFY(drawing != 0);
        QStringList waited;
        for (const DiskSyncs::Call& call : DiskSyncs::opens()) {
            if (call.thread == guiThread || call.thread == drawing)
                waited.append(call.file);
        }
        DiskSyncs::watchOpens({});
        int byWriter = 0;
        for (const DiskSyncs::Call& call : DiskSyncs::calls()) {
            if (call.thread == guiThread || call.file.contains(QLatin1String("/qtshadercache")))
                waited.append(call.file);
            else if (call.file.startsWith(
                         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) ||
                     call.file.startsWith(QFileInfo(AppSettings::create().fileName()).path()))
                ++byWriter;
        }
        QVERIFY2(waited.isEmpty(), qPrintable(QStringLiteral("the window's threads waited on the disk for %1")
                                                  .arg(waited.join(QStringLiteral(", ")))));
        QVERIFY(byWriter > 0);
        // What was saved is on disk all the same, through the disk writer.
        QCOMPARE(rowsStored(), PanelLimit::UserPlans);
        const QSettings written(AppSettings::create().fileName(), QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Auth/email")).toString(), DemoCredentials::Email);
        QCOMPARE(written.value(QStringLiteral("Window/width")).toInt(), width);
        app.screenshot(QStringLiteral("announcements"));
    }
};

QTEST_MAIN(BusyDiskWindow)
#include "tst_busy_disk_window.moc"
