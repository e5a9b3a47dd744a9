#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("appInfo", QVariantMap{{"name", "Tervo VPN"}});
    engine.load(QUrl(QStringLiteral("qrc:/appclient/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;
    return app.exec();
}
