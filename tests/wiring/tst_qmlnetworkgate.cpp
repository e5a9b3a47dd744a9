// The window engine's network gate: which addresses pass, and, in a live engine, that pictures reach no
// address but the ones handed to QML (nor a redirect away from one, nor a local file), while those
// still load; and that what a hostile address answers costs the window little memory and no time.
#include "api.h"
#include "boundedReply.h"
#include "fakepanel.h"
#include "hostilepictures.h"
#include "hostileserver.h"
#include "networkHandler.h"
#include "peakmemory.h"
#include "pictureDecoder.h"
#include "pictures.h"
#include "qmlNetworkGate.h"

#include <QImage>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray littleEndian(quint32 value) {
    const char bytes[] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    return QByteArray(bytes, 4);
}

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Gzip of `size` bytes that unpack at about 28 to 1: under the ratio at which Qt takes a body for a
// compression bomb, so a small body still unpacks to all of it.
QByteArray gzipToSize(qsizetype size) {
    QByteArray plain(size, '\0');
    quint32 state = 1;
    for (qsizetype i = 0; i + 100 <= size; i += 100) {
        state = state * 1664525u + 1013904223u;
        plain[i + (state >> 8) % 99] = char(1 + (state >> 24) % 255);
    }
    const QByteArray zlib = qCompress(plain).mid(4); // 2 bytes of header, the deflate stream, the Adler-32
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + zlib.mid(2, zlib.size() - 6) +
           littleEndian(HostilePictures::crc32(plain)) + littleEndian(quint32(size));
}

} // namespace

class QmlNetworkGateTest : public QObject {
    Q_OBJECT

private slots:
    // As the program does before the engine builds its managers on threads of its own.
    void initTestCase() { BoundedAccessManager::watchTransfers(); }

    void addresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const QUrl panel(ApiEndpoints::BaseURL);
        const QString panelRoot = panel.scheme() + "://" + panel.authority();
        QmlNetworkGate::allow(QUrl(QStringLiteral("https://icons.example/pay/alipay.png")));
        QTest::newRow("panel") << panelRoot + "/v1/public/x.png" << true;
        QTest::newRow("panel, other port") << panel.scheme() + "://" + panel.host() + ":1/x.png" << false;
        QTest::newRow("handed icon") << "https://icons.example/pay/alipay.png" << true;
        QTest::newRow("handed icon, other query") << "https://icons.example/pay/alipay.png?u=1" << false;
        QTest::newRow("handed icon's host, other path") << "https://icons.example/pay/wechat.png" << false;
        QTest::newRow("other host") << "https://tracker.example/p.png" << false;
        QTest::newRow("other scheme") << "ftp://icons.example/pay/alipay.png" << false;
        QTest::newRow("inline data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("resource") << "qrc:/appclient/Main.qml" << true;
        QmlNetworkGate::allow(QUrl::fromLocalFile(QStringLiteral("/home/u/Pictures/chosen.png")));
        QTest::newRow("handed local file") << "file:///home/u/Pictures/chosen.png" << true;
        QTest::newRow("other local file") << "file:///home/u/.ssh/id_rsa" << false;
        QTest::newRow("local file beside the handed one") << "file:///home/u/Pictures/other.png" << false;
    }

    void addresses() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(QmlNetworkGate::allows(QUrl(url)), allowed);
    }

    // A picture of an address nobody handed to QML fetches nothing, even on a host the window does use;
    // the icon handed to QML loads, and its request is the only one the server sees.
    void engineFetchesOnlyHandedAddresses() {
        FakePanel server;
        QVERIFY(server.listen());
        const QString base = server.baseUrl().toString();
        QmlNetworkGate::allow(QUrl(base + "/icon.png"));

        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(QmlNetworkGate::instance());
        QQmlComponent component(&engine);
        const QString document = QStringLiteral("import QtQuick\n"
                                                "Item {\n"
                                                "  Image { source: 'BASE/other.png' }\n"
                                                "  Image { source: 'BASE/icon.png' }\n"
                                                "}\n");
        component.setData(QString(document).replace(QStringLiteral("BASE"), base).toUtf8(),
                          QUrl(QStringLiteral("qrc:/gate-test.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("GET", "/icon.png") == 1, 10000);
        QList<QString> paths;
        for (const FakePanelRequest& request : server.requests())
            paths.append(request.path);
        QCOMPARE(paths, QList<QString>{"/icon.png"});
    }

    // An allowed address that answers with a redirect is followed only to an address the gate allows
    // itself: a redirect to another server (another port of the same loopback host) reaches nothing.
    void redirectsAreChecked_data() {
        QTest::addColumn<bool>("toOtherServer");
        QTest::addColumn<bool>("loads");
        QTest::newRow("to another server") << true << false;
        QTest::newRow("to an allowed address") << false << true;
    }

    void redirectsAreChecked() {
        QFETCH(bool, toOtherServer);
        QFETCH(bool, loads);
        FakePanel allowed;
        FakePanel other;
        QVERIFY(allowed.listen());
        QVERIFY(other.listen());
        const FakePanelReply picture = FakePanelReply::raw(HostileServer::smallPicture(), 200, "image/png");
        allowed.setReply("GET", "/target.png", picture);
        other.setReply("GET", "/target.png", picture);
        const QString target = (toOtherServer ? other : allowed).baseUrl().toString() + "/target.png";
        allowed.setReply("GET", "/hop.png", FakePanelReply::redirect(302, target.toUtf8()));
        const QString start = allowed.baseUrl().toString() + "/hop.png";
        QmlNetworkGate::allow(QUrl(start));
        if (!toOtherServer)
            QmlNetworkGate::allow(QUrl(target));

        QQmlEngine engine;
        QmlNetworkGate::install(&engine);
        std::unique_ptr<QObject> image = create(engine, "Image { source: '" + start + "' }");
        QVERIFY(image);
        QTRY_VERIFY_WITH_TIMEOUT(image->property("status").toInt() != loadingStatus, 10000);
        QCOMPARE(image->property("status").toInt() == readyStatus, loads);
        // Qt sends a request again now and then when the server closes the connection after a
        // redirect: counted as reached or not.
        QVERIFY(allowed.requestCount("GET", "/hop.png") > 0);
        QCOMPARE(allowed.requestCount("GET", "/target.png") > 0, !toOtherServer);
        QCOMPARE(other.requests().size(), 0);
    }

    // The picture provider fetches a document's web pictures through one manager per thread: one after
    // another, they come over the connection the first one opened.
    void providerPicturesShareAConnection() {
        FakePanel server;
        QVERIFY(server.listen());
        QStringList addresses;
        for (const QString& path : {QStringLiteral("/first.png"), QStringLiteral("/second.png")}) {
            server.setReply("GET", path, FakePanelReply::raw(HostileServer::smallPicture(), 200, "image/png"));
            const QUrl url(server.baseUrl().toString() + path);
            QmlNetworkGate::allow(url);
            addresses.append(PictureProvider::address(url.toString(), QStringLiteral("checkout")).toString());
        }

        QQmlEngine engine;
        QmlNetworkGate::install(&engine);
        PictureProvider::installOn(&engine);
        for (const QString& address : addresses) {
            std::unique_ptr<QObject> image = create(engine, "Image { cache: false; source: '" + address + "' }");
            QVERIFY(image);
            QTRY_VERIFY_WITH_TIMEOUT(image->property("status").toInt() != loadingStatus, 10000);
            QCOMPARE(image->property("status").toInt(), readyStatus);
        }
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.acceptedCount(), 1);
    }

    // A provider picture kept in Qt's own image cache (rich text and the checkout's icons keep theirs there)
    // outlives its engine and is freed only among the program's last static objects, in no order with
    // the decoder's: its share of the budget still goes back then (the sanitizer run watches that exit).
    void providerPictureLeftInTheCache() {
        const QString address = PictureProvider::address(HostilePictures::dataUrl(HostileServer::smallPicture()),
                                                          QStringLiteral("cached-at-exit"))
                                    .toString();
        QVERIFY(!address.isEmpty());
        QQmlEngine engine;
        PictureProvider::installOn(&engine);
        std::unique_ptr<QObject> image = create(engine, "Image { cache: true; source: '" + address + "' }");
        QVERIFY(image);
        QTRY_VERIFY_WITH_TIMEOUT(image->property("status").toInt() != loadingStatus, 10000);
        QCOMPARE(image->property("status").toInt(), readyStatus);
        QVERIFY(PictureBudget::used(QStringLiteral("cached-at-exit")) > 0);
    }

    // A picture from a local file loads only when the program handed the file over (Qt's rich text reads
    // its pictures without asking the engine: the markup cleaner keeps none but inline data there).
    void localFiles_data() {
        QTest::addColumn<bool>("handed");
        QTest::newRow("handed") << true;
        QTest::newRow("not handed") << false;
    }

    void localFiles() {
        QFETCH(bool, handed);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QImage picture(30, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QString path = folder.filePath(QStringLiteral("picture.png"));
        QVERIFY(picture.save(path));
        const QUrl url = QUrl::fromLocalFile(path);
        if (handed)
            QmlNetworkGate::allow(url);

        QQmlEngine engine;
        QmlNetworkGate::install(&engine);
        std::unique_ptr<QObject> image = create(engine, "Image { source: '" + url.toString() + "' }");
        QVERIFY(image);
        QTRY_VERIFY_WITH_TIMEOUT(image->property("status").toInt() != loadingStatus, 10000);
        QCOMPARE(image->property("status").toInt() == readyStatus, handed);
        QCOMPARE(image->property("implicitWidth").toReal(), handed ? 30.0 : 0.0);
    }

    // Each picture a hostile address answers is refused, as a missing one is (Image.Error), beside a
    // picture of the same server that loads, while the engine's thread keeps turning; the memory the
    // process holds stays within twice the picture cap (what the reply may hold) and some slack. The picture is one whose shown size the layout does not know (a PNG
    // decodes straight to a `sourceSize`).
    void hostilePicturesAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cutoff"); // how the gate ends the transfer (empty: the decoder refuses)
        const QString tooLarge = QStringLiteral("reply too large");
        QTest::newRow("endless body") << "endless" << tooLarge;
        QTest::newRow("declared length of 2^62") << "huge length" << tooLarge;
        QTest::newRow("chunked without end") << "chunked" << tooLarge;
        QTest::newRow("one byte a second") << "trickle"
                                           << "deadline passed";
        QTest::newRow("gzip unpacking to 128 MB") << "gzip" << QString();
        QTest::newRow("PNG declaring 60000 x 60000") << "png 60000" << QString();
        QTest::newRow("PNG declaring 5000 x 5000") << "png 5000" << QString();
    }

    void hostilePicturesAreRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, cutoff);
        if (!cutoff.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\\[Network\\] ") + cutoff));
        const QByteArray image = "Content-Type: image/png\r\n";
        HostileServer::Reply reply{image, kPngSignature, HostileServer::Tail::Zeros};
        if (kind == "huge length")
            reply.headers += "Content-Length: 4611686018427387904\r\n";
        else if (kind == "chunked")
            reply.tail = HostileServer::Tail::Chunked;
        else if (kind == "trickle")
            reply = {image + "Content-Length: 100000\r\n", kPngSignature, HostileServer::Tail::Trickle};
        else if (kind == "gzip")
            reply = {image + "Content-Encoding: gzip\r\n", gzipToSize(128 * 1024 * 1024),
                     HostileServer::Tail::None};
        else if (kind.startsWith("png"))
            reply = {image, HostilePictures::zeroPng(kind.mid(4).toUInt()), HostileServer::Tail::None};
        HostileServer server;
        QVERIFY(server.listen());
        server.setReply("/hostile.png", reply);
        server.setReply("/icon.png", {image, HostileServer::smallPicture(), HostileServer::Tail::None});
        QmlNetworkGate::allow(server.url("/hostile.png"));
        QmlNetworkGate::allow(server.url("/icon.png"));
        // A trickle outlives no silence time-out: the deadline ends it, shortened here.
        ReplyGuard::setTimeLimitCapForTesting(kind == "trickle" ? 4000 : 0);

        QQmlEngine engine;
        QmlNetworkGate::install(&engine);
        const qint64 bound = 2 * ReplyLimit::Picture + 64 * 1024 * 1024;
        PeakMemory memory;
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        const QString document = QStringLiteral(
            "Item {\n"
            "  property int ticks: 0\n"
            "  property Image hostile: Image { source: '%1'; asynchronous: true }\n"
            "  property Image icon: Image { source: '%2'; asynchronous: true }\n"
            "  Timer { interval: 16; repeat: true; running: true; onTriggered: ticks++ }\n"
            "}");
        std::unique_ptr<QObject> root = create(
            engine, document.arg(server.url("/hostile.png").toString(), server.url("/icon.png").toString()));
        QVERIFY(root);
        auto* hostile = root->property("hostile").value<QObject*>();
        auto* icon = root->property("icon").value<QObject*>();
        // Also ends once the memory has passed the bound, so that a failure does not exhaust the machine.
        QTRY_VERIFY_WITH_TIMEOUT(hostile->property("status").toInt() != loadingStatus ||
                                     statusBytes("VmRSS") - memory.before > bound,
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(icon->property("status").toInt(), readyStatus, 10000);
        const qint64 peak = memory.stop();
        ReplyGuard::setTimeLimitCapForTesting(0);
        qInfo("%s: %lld MB before, %lld MB at the peak, %lld MB sent", qPrintable(kind), memory.before >> 20,
              peak >> 20, server.bytesSent() >> 20);
        QVERIFY2(peak - memory.before < bound,
                 qPrintable(QStringLiteral("%1 MB above the start").arg((peak - memory.before) >> 20)));
        QCOMPARE(hostile->property("status").toInt(), errorStatus);
        QCOMPARE(hostile->property("implicitWidth").toReal(), 0.0);
        QVERIFY(root->property("ticks").toInt() > 0);
    }

private:
    static constexpr int readyStatus = 1; // Image.Ready
    static constexpr int loadingStatus = 2; // Image.Loading
    static constexpr int errorStatus = 3; // Image.Error

    // `item` made in `engine` from a document of the program's own (a resource address).
    static std::unique_ptr<QObject> create(QQmlEngine& engine, const QString& item) {
        QQmlComponent component(&engine);
        component.setData(("import QtQuick\n" + item + "\n").toUtf8(), QUrl(QStringLiteral("qrc:/gate-test.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object)
            qWarning().noquote() << component.errorString();
        return object;
    }
};

QTEST_MAIN(QmlNetworkGateTest)
#include "tst_qmlnetworkgate.moc"
