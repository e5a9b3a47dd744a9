#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// The stored node outbounds of one plan and their tags (each non-empty tag once, in first-seen order).
struct Subscription {
    QJsonArray outbounds;
    QList<QString> tags;
};

// Every downloaded plan's nodes, keyed by the plan's configuration URL, mirrored in the database.
class SubscriptionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList subscriptionNames READ getSubscriptionNames NOTIFY subscriptionNamesChanged)

public:
    static SubscriptionHandler* getInstance();

    bool hasSubscription(const QString& name) const;
    Subscription getSubscription(const QString& name) const;
    QStringList getSubscriptionNames() const { return subscriptionNames; }

    bool addSubContent(const QUrl& url, const QByteArray& body);
    bool addSubJson(const QString& name, const QJsonObject& config);
    void loadFromDatabase();

signals:
    void subscriptionNamesChanged();

private:
    SubscriptionHandler() = default;

    QList<QString> subscriptionNames;
    QMap<QString, Subscription> subscriptions;
    // The database open whose rows the map mirrors; 0 while it mirrors none.
    quint64 loadedGeneration = 0;
};
