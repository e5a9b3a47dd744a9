#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

// The window's QML engine reaches the network only through this factory's managers: the panel's own host
// and the addresses a back end handed to QML on purpose (the store's payment-method icons) go through;
// any other request fails at once. Whatever rich text from the panel still names cannot reach another
// host. Local addresses (data:, qrc:, file:) are not network requests and pass.
class QmlNetworkGate : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;

    // The one factory the window's engine uses; it lives until the program ends.
    static QmlNetworkGate* instance();

    // Lets QML load exactly this address from now on. Safe from any thread.
    static void allow(const QUrl& url);
    static bool allows(const QUrl& url);
};
