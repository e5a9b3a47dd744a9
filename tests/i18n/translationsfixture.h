#pragma once

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

// Loads the Translations singleton of the app's QML module in its own engine; appInfo is published
// first, the way the start-up code does, unless the settings path is empty.
class TranslationsFixture {
public:
    explicit TranslationsFixture(const QString& settingsFilePath) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        if (!settingsFilePath.isEmpty()) {
            QVariantMap appInfo;
            appInfo.insert(QStringLiteral("name"), QStringLiteral("Tervo"));
            appInfo.insert(QStringLiteral("settingsFilePath"), settingsFilePath);
            appInfo.insert(QStringLiteral("settingsFileUrl"), QUrl::fromLocalFile(settingsFilePath));
            engine.rootContext()->setContextProperty(QStringLiteral("appInfo"), appInfo);
        }
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport appclient\nQtObject { property QtObject translations: Translations }\n",
            QUrl(QStringLiteral("qrc:/tst/Holder.qml")));
        holder.reset(component.create());
        errors = component.errorString();
        if (holder)
            translations = holder->property("translations").value<QObject*>();
    }

    QQmlEngine engine;
    std::unique_ptr<QObject> holder;
    QObject* translations = nullptr;
    QString errors;
};
