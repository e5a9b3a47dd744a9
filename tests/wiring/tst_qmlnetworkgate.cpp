// The window engine's network gate: which addresses pass, and, in a live engine, that pictures reach no
// address but the ones handed to QML, while those still load.
#include "api.h"
#include "fakepanel.h"
#include "qmlNetworkGate.h"

#include <QQmlComponent>
#include <QQmlEngine>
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
};

QTEST_MAIN(QmlNetworkGateTest)
#include "tst_qmlnetworkgate.moc"
