// The window engine's network gate: which addresses pass, and, in a live engine, that pictures reach no
// address but the ones handed to QML (nor a redirect away from one, nor a local file), while those
// still load.
#include "api.h"
#include "fakepanel.h"
#include "qmlNetworkGate.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class QmlNetworkGateTest : public QObject {
    Q_OBJECT

private slots:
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
        const FakePanelReply picture = FakePanelReply::raw(pngPicture(), 200, "image/png");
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

private:
    static constexpr int readyStatus = 1; // Image.Ready
    static constexpr int loadingStatus = 2; // Image.Loading

    static QByteArray pngPicture() {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return bytes;
    }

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
