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
// At most PanelLimit::PlanNodes outbounds are kept; `cut` tells that the plan had more.
struct Subscription {
    QJsonArray outbounds;
    QList<QString> tags;
    bool cut = false;
};

// A downloaded plan body read into what the store keeps of it.
struct PlanBody {
    QString content;   // the configuration as the database row holds it; empty when the body held no node
    Subscription nodes; // what the store's map takes in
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

    // Reads a plan body: decodes it, parses its share links until PanelLimit::PlanNodes nodes are kept and
    // builds the configuration over `ruleSetFiles` (configuredRuleSetFiles). Touches nothing but its
    // arguments, so the panel reader runs it.
    static PlanBody readBody(const QByteArray& body, const QStringList& ruleSetFiles);
    // Stores what readBody read under the URL's text; false when it holds no node or the write failed.
    bool storeBody(const QUrl& url, const PlanBody& read);
    // Both on this thread.
    bool addSubContent(const QUrl& url, const QByteArray& body);
    bool addSubJson(const QString& name, const QJsonObject& config);
    void loadFromDatabase();

signals:
    void subscriptionNamesChanged();

private:
    SubscriptionHandler() = default;
    bool storeRow(const QString& name, const QString& content, const Subscription& nodes);

    QList<QString> subscriptionNames;
    QMap<QString, Subscription> subscriptions;
    // The database open whose rows the map mirrors; 0 while it mirrors none.
    quint64 loadedGeneration = 0;
};
