// The checkout sheet as the window shows it (the window engine's gate in front of its pictures) with a
// payment method whose icon address answers without end, or answers a small picture whose decoder would
// hold gigabytes: the icon fails as a missing one does, so the method's glyph shows, the other method's
// icon loads, the sheet takes the user's choice of method, and the process holds little more memory than
// before.
#include "hostilepictures.h"
#include "hostileserver.h"
#include "networkHandler.h"
#include "peakmemory.h"
#include "qmlNetworkGate.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// The store back end as the sheet reads it: two payment methods with the given icons.
const QString kStore = QStringLiteral(R"(
import QtQuick
QtObject {
    property var paymentMethods: [
        { id: 1, name: "Card", platform: "stripe", icon_url: "%1" },
        { id: 2, name: "Alipay", platform: "epay", icon_url: "%2" }
    ]
    readonly property int paymentMethodCount: paymentMethods.length
    property bool paymentMethodsCut: false
    function getPaymentMethod(index) { return paymentMethods[index] }
    function paymentMethodName(index) { return paymentMethods[index].name }
}
)");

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

// A window with the checkout sheet open, its engine behind the window's gate and the store's two methods
// showing the given icons.
struct OpenSheet {
    QQmlEngine engine;
    std::unique_ptr<QObject> store;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    QObject* sheet = nullptr;

    bool open(const QString& firstIcon, const QString& secondIcon) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QmlNetworkGate::install(&engine);
        store = create(engine, kStore.arg(firstIcon, secondIcon).toUtf8());
        if (!store)
            return false;
        engine.rootContext()->setContextProperty(QStringLiteral("store"), store.get());
        root = create(engine, kWindow);
        window = qobject_cast<QQuickWindow*>(root.get());
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        sheet = root->property("sheet").value<QObject*>();
        QMetaObject::invokeMethod(sheet, "open");
        return QTest::qWaitFor([this] { return sheet->property("opened").toBool(); }, 10000);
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
        QVERIFY(warmUp.open(QString(), QString()));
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
        QmlNetworkGate::allow(hostile);
        QmlNetworkGate::allow(good);

        const qint64 bound = 2 * ReplyLimit::Picture + 64 * 1024 * 1024;
        PeakMemory memory;
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        OpenSheet shown;
        QVERIFY(shown.open(hostile.toString(), good.toString()));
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
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    CheckoutIconsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_checkouticons.moc"
