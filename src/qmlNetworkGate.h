#pragma once

#include <QQmlAbstractUrlInterceptor>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

class QQmlEngine;

// The window's QML engine reaches the network only through this factory's managers: the panel's own host
// and the addresses a back end handed to QML on purpose (the store's payment-method icons) go through;
// any other request fails at once, and so does a redirect to any other address. Whatever rich text from
// the panel still names cannot reach another host. Inline data and the program's resources (data:, qrc:)
// pass; a local file (file:) only when the program handed it over (the user's chosen picture): as
// pictures are read from files without the network, the gate also sits on the addresses QML resolves.
// Rich text reads its own pictures past both; the markup cleaner keeps none there but inline data, which
// it hands to the picture provider. Every reply is bounded in size and time. The panel's pictures are
// fetched through these managers by the picture provider, which decodes them with the checked decoder;
// what the engine still reads itself is held to a panel picture's limit as well.
class QmlNetworkGate : public QQmlNetworkAccessManagerFactory, public QQmlAbstractUrlInterceptor {
public:
    QNetworkAccessManager* create(QObject* parent) override;
    QUrl intercept(const QUrl& url, DataType type) override;

    // The one gate the window's engine uses; it lives until the program ends.
    static QmlNetworkGate* instance();
    // Puts the gate on `engine`: its network requests and the local files its items would read.
    static void install(QQmlEngine* engine);

    // Lets QML load exactly this address from now on. Safe from any thread.
    static void allow(const QUrl& url);
    static bool allows(const QUrl& url);
};
