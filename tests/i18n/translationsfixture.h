#pragma once

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

// Loads the Translations singleton of the app's QML module in its own engine, of the app's kind (which
// installs Qt's catalogue for the system's language); appInfo is published first, the way the start-up
// code does, unless the settings path is empty.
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
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                errors += warning.toString() + QLatin1Char('\n');
        });
        engine.loadData(
            "import QtQuick\nimport appclient\nQtObject { property QtObject translations: Translations }\n",
            QUrl(QStringLiteral("qrc:/tst/Holder.qml")));
        if (!engine.rootObjects().isEmpty())
            translations = engine.rootObjects().constFirst()->property("translations").value<QObject*>();
    }

    QQmlApplicationEngine engine;
    QObject* translations = nullptr;
    QString errors;
};
