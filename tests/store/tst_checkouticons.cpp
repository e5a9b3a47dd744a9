// The checkout sheet as the window shows it (the window engine's gate in front of its pictures) with a
// payment method whose icon address answers without end, or answers a small picture whose decoder would
// hold gigabytes: the icon fails as a missing one does, so the method's glyph shows, the other method's
// icon loads, the sheet takes the user's choice of method, and the process holds little more memory than
// before. Icons that trickle in hold the others back only briefly, and closing the sheet drops every icon
// under way or still waiting, even when the engine's cancels reach the picture thread one by one.
#include "boundedReply.h"
#include "hostilepictures.h"
#include "hostileserver.h"
#include "networkHandler.h"
#include "peakmemory.h"
#include "pictures.h"
#include "qmlNetworkGate.h"

#include <QApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickImageResponse>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// Icons of one document fetched at once.
constexpr int kIconsAtOnce = 3;

// The store back end as the sheet reads it: payment methods with the icons a test gives them.
const QByteArray kStore = R"(
import QtQuick
QtObject {
    property var paymentMethods: []
    readonly property int paymentMethodCount: paymentMethods.length
    property bool paymentMethodsCut: false
    function getPaymentMethod(index) { return paymentMethods[index] }
    function paymentMethodName(index) { return paymentMethods[index].name }
}
)";

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Window
import appclient
Window {
    width: 420
    height: 720
    visible: true
    property alias sheet: sheet
    PlanCheckoutDrawer { id: sheet }
}
)";

constexpr int kReady = 1; // Image.Ready
constexpr int kError = 3; // Image.Error

// A payment method for each icon address, named after its place.
QVariantList methodsWithIcons(const QList<QUrl>& icons) {
    QVariantList methods;
    for (const QUrl& icon : icons)
        methods.append(QVariantMap{{QStringLiteral("id"), methods.size() + 1},
                                   {QStringLiteral("name"), QStringLiteral("Method %1").arg(methods.size() + 1)},
                                   {QStringLiteral("platform"), QStringLiteral("epay")},
                                   {QStringLiteral("icon_url"), icon.toString()}});
    return methods;
}

// The item named `name` among the items below `parent` (what a repeater makes is no child object of it).
QQuickItem* below(QQuickItem* parent, const QString& name) {
    for (QQuickItem* item : parent->childItems()) {
        if (item->objectName() == name)
            return item;
        if (QQuickItem* found = below(item, name))
            return found;
    }
    return nullptr;
}

std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& document) {
    QQmlComponent component(&engine);
    component.setData(document, QUrl(QStringLiteral("qrc:/checkout-icons-test.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

// A window with the checkout sheet open, its engine behind the window's gate and the store's methods
// showing the given icons (each let through the gate).
struct OpenSheet {
    QQmlEngine engine;
    std::unique_ptr<QObject> store;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    QObject* sheet = nullptr;

    bool open(const QList<QUrl>& icons) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QmlNetworkGate::install(&engine);
        store = create(engine, kStore);
        if (!store)
            return false;
        setIcons(icons);
        engine.rootContext()->setContextProperty(QStringLiteral("store"), store.get());
        root = create(engine, kWindow);
        window = qobject_cast<QQuickWindow*>(root.get());
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        sheet = root->property("sheet").value<QObject*>();
        QMetaObject::invokeMethod(sheet, "open");
        return QTest::qWaitFor([this] { return sheet->property("opened").toBool(); }, 10000);
    }

    void setIcons(const QList<QUrl>& icons) {
        for (const QUrl& icon : icons)
            QmlNetworkGate::allow(icon);
        store->setProperty("paymentMethods", QVariant::fromValue(engine.toScriptValue(methodsWithIcons(icons))));
    }

    // The icons of the sheet's rows, as many as asked for; none when a row is missing.
    QList<QQuickItem*> icons(int count) const {
        auto* content = sheet->property("contentItem").value<QQuickItem*>();
        QList<QQuickItem*> found;
        for (int i = 0; i < count; ++i) {
            QQuickItem* row = below(content, QStringLiteral("paymentRow%1").arg(i));
            QQuickItem* icon = row ? below(row, QStringLiteral("paymentIcon")) : nullptr;
            if (!icon)
                return {};
            found.append(icon);
        }
        return found;
    }
};

// Icons that send their picture's first bytes and then one byte a second.
QList<QUrl> tricklingIcons(HostileServer& server, int count) {
    QList<QUrl> icons;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("/trickle%1.png").arg(i);
        server.setReply(path, {"Content-Type: image/png\r\n", QByteArray("\x89PNG\r\n\x1a\n", 8),
                               HostileServer::Tail::Trickle});
        icons.append(server.url(path));
    }
    return icons;
}

int requestsSeen(const HostileServer& server) {
    return int(server.requestsBefore().size());
}

// A thread standing in for the engine's picture thread, and the responses asked for on it, which go there.
struct PictureThread {
    QThread thread;
    QObject context;
    QList<QQuickImageResponse*> responses;

    PictureThread() {
        thread.start();
        context.moveToThread(&thread);
    }
    ~PictureThread() {
        run([this] { qDeleteAll(responses); });
        thread.quit();
        thread.wait();
    }
    // Runs `step` there; the calling thread waits meanwhile.
    void run(const std::function<void()>& step) {
        QMetaObject::invokeMethod(&context, step, Qt::BlockingQueuedConnection);
    }
};

} // namespace

class CheckoutIconsTest : public QObject {
    Q_OBJECT

private slots:
    // What the first window of the process loads once (the graphics stack, fonts, the module's types) is
    // no part of what an icon costs.
    void initTestCase() {
        OpenSheet warmUp;
        QVERIFY(warmUp.open({QUrl(), QUrl()}));
    }

    void hostileIconLeavesTheSheetUsable_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("tail");
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("endless body") << png << int(HostileServer::Tail::Zeros);
        QTest::newRow("chunked without end") << png << int(HostileServer::Tail::Chunked);
        // libjpeg would keep about 2.7 GB of coefficients for it, however small the icon is shown.
        QTest::newRow("progressive JPEG declaring 30000 x 30000")
            << HostilePictures::declaringJpeg(30000, HostilePictures::JpegKind::Progressive)
            << int(HostileServer::Tail::None);
    }

    void hostileIconLeavesTheSheetUsable() {
        QFETCH(QByteArray, body);
        QFETCH(int, tail);
        const QByteArray image = "Content-Type: image/png\r\n";
        HostileServer server;
        QVERIFY(server.listen());
        server.setReply("/hostile.png", {image, body, static_cast<HostileServer::Tail>(tail)});
        server.setReply("/icon.png", {image, HostileServer::smallPicture(), HostileServer::Tail::None});
        const QUrl hostile = server.url("/hostile.png");
        const QUrl good = server.url("/icon.png");

        const qint64 bound = 2 * ReplyLimit::Picture + 64 * 1024 * 1024;
        PeakMemory memory;
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        OpenSheet shown;
        QVERIFY(shown.open({hostile, good}));
        QQuickWindow* window = shown.window;
        QSignalSpy chosen(shown.sheet, SIGNAL(paymentSelected(int)));

        auto* content = shown.sheet->property("contentItem").value<QQuickItem*>();
        QQuickItem* hostileRow = below(content, QStringLiteral("paymentRow0"));
        QQuickItem* goodRow = below(content, QStringLiteral("paymentRow1"));
        QVERIFY(hostileRow && goodRow);
        QQuickItem* hostileIcon = below(hostileRow, QStringLiteral("paymentIcon"));
        QQuickItem* goodIcon = below(goodRow, QStringLiteral("paymentIcon"));
        QVERIFY(hostileIcon && goodIcon);
        // Also ends once the memory has passed the bound, so that a failure does not exhaust the machine.
        QTRY_VERIFY_WITH_TIMEOUT(hostileIcon->property("status").toInt() == kError ||
                                     statusBytes("VmRSS") - memory.before > bound,
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(goodIcon->property("status").toInt(), kReady, 10000);

        QVERIFY(below(hostileRow, QStringLiteral("paymentGlyph"))->isVisible());
        QVERIFY(!below(goodRow, QStringLiteral("paymentGlyph"))->isVisible());
        QTest::mouseClick(window, Qt::LeftButton, {},
                          hostileRow->mapToScene(QPointF(hostileRow->width() / 2, hostileRow->height() / 2))
                              .toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(chosen.count(), 1, 10000);
        QCOMPARE(chosen.first().first().toInt(), 0);

        const qint64 peak = memory.stop();
        qInfo("%lld MB before, %lld MB at the peak, %lld MB sent", memory.before >> 20, peak >> 20,
              server.bytesSent() >> 20);
        QVERIFY2(peak - memory.before < bound,
                 qPrintable(QStringLiteral("%1 MB above the start").arg((peak - memory.before) >> 20)));
        QCOMPARE(hostileIcon->property("status").toInt(), kError);
    }

    // Icons that trickle in take every turn the sheet's icons have; the ones added behind them still
    // show long before the trickling ones reach their time limit, and no more are fetched at once.
    void stalledIconsGiveWayToTheOthers() {
        HostileServer server;
        QVERIFY(server.listen());
        const QList<QUrl> slow = tricklingIcons(server, 3);
        OpenSheet shown;
        QVERIFY(shown.open(slow));
        QTRY_COMPARE_WITH_TIMEOUT(requestsSeen(server), 3, 10000);

        QList<QUrl> all = slow;
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/icon%1.png").arg(i);
            server.setReply(path, {"Content-Type: image/png\r\n", HostileServer::smallPicture()});
            all.append(server.url(path));
        }
        shown.setIcons(all);
        QList<QQuickItem*> icons;
        QTRY_VERIFY_WITH_TIMEOUT(!(icons = shown.icons(6)).isEmpty(), 10000);
        const auto statusOf = [&icons](int row) { return icons.at(row)->property("status").toInt(); };
        // The limit only catches a hang: the trickling icons' own time limit (30 s) is what the order shows.
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(3) == kReady && statusOf(4) == kReady && statusOf(5) == kReady, 90000);
        for (int row = 0; row < 3; ++row)
            QVERIFY2(statusOf(row) != kError,
                     qPrintable(QStringLiteral("trickling icon %1 ended before the others showed").arg(row)));
    }

    // Closing the sheet drops the icons under way and never asks for those still waiting.
    void closingTheSheetAsksForNoMoreIcons() {
        HostileServer server;
        QVERIFY(server.listen());
        const QList<QUrl> slow = tricklingIcons(server, 12);
        OpenSheet shown;
        QVERIFY(shown.open(slow));
        QTRY_COMPARE_WITH_TIMEOUT(requestsSeen(server), kIconsAtOnce, 10000);
        QCOMPARE(server.openConnectionCount(), kIconsAtOnce);

        const int asked = requestsSeen(server);
        QMetaObject::invokeMethod(shown.sheet, "close");
        // Every fetch under way is dropped: the server sees each connection close.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, 20000);
        QCOMPARE(requestsSeen(server), asked);
    }

    // The engine lets a closed sheet's icons go in one pass of its thread, and its picture thread may take
    // the first cancel before the engine has sent the others. Here the test is the engine's thread: it
    // cancels a fetching icon, lets the picture thread handle that alone, then cancels the rest. The turn
    // the first one freed starts no icon whose cancel was still on its way.
    void iconsCancelledOneByOneStartNoOther() {
        HostileServer server;
        QVERIFY(server.listen());
        const QList<QUrl> slow = tricklingIcons(server, kIconsAtOnce + 1);
        QQmlEngine engine;
        QmlNetworkGate::install(&engine);
        PictureProvider provider(&engine);
        PictureThread pictures;
        QList<QQuickImageResponse*>& responses = pictures.responses;

        const int startedBefore = BoundedAccessManager::watchedTransfers().caught;
        const int answeredBefore = PictureProvider::answered();
        pictures.run([&] {
            for (const QUrl& icon : slow) {
                QmlNetworkGate::allow(icon);
                const QUrl address = PictureProvider::address(icon.toString(), QStringLiteral("checkout"));
                responses.append(provider.requestImageResponse(address.path(QUrl::FullyEncoded).mid(1), {64, 64}));
            }
        });
        QCOMPARE(BoundedAccessManager::watchedTransfers().caught - startedBefore, kIconsAtOnce);
        // A fetch cancelled while its connection is still being made would leave it idle in Qt's pool, open.
        QTRY_COMPARE_WITH_TIMEOUT(requestsSeen(server), kIconsAtOnce, 10000);
        bool firstAnswered = false;
        pictures.run([&] {
            responses.first()->cancel();
            firstAnswered = QTest::qWaitFor([&] { return PictureProvider::answered() > answeredBefore; }, 10000);
        });
        QVERIFY(firstAnswered);
        pictures.run([&] {
            for (QQuickImageResponse* response : std::as_const(responses).mid(1))
                response->cancel();
        });
        QTRY_COMPARE_WITH_TIMEOUT(PictureProvider::answered() - answeredBefore, int(responses.size()), 10000);
        QCOMPARE(BoundedAccessManager::watchedTransfers().caught - startedBefore, kIconsAtOnce);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, 20000);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    CheckoutIconsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_checkouticons.moc"
