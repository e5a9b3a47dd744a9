// The yardstick for the app's first frame: a bare Qt Quick window of about the app's size, started the
// same way (see first-frame.sh).
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 420; height: 760; color: \"white\" }");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
