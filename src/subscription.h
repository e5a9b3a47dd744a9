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

#include <functional>
#include <optional>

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

// Every downloaded plan's nodes, keyed by the plan's configuration URL, mirrored in the database. The
// database is read and written on the disk writer (diskWriter.h); the map takes in what is on disk once the
// writer says so, so a failed write changes nothing here.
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
    // A plan's row as the database keeps it, with what the map takes in from it.
    struct Row {
        QString name;
        QString content;
        Subscription nodes;
    };
    // Stores the rows in one transaction; once they are on disk the map holds them and `done(true)` runs on
    // the thread of `context`; `done(false)` when the write failed, and nothing changed.
    void storeRows(QObject* context, QList<Row> rows, std::function<void(bool)> done);
    // A row of what readBody read, under the URL's text; none when the body held no node.
    static std::optional<Row> rowOf(const QUrl& url, PlanBody read);
    // One row each, stored as storeRows does (`done`, if any, on this thread); false when there is nothing
    // to store.
    bool addSubContent(const QUrl& url, const QByteArray& body, std::function<void(bool)> done = nullptr);
    bool addSubJson(const QString& name, const QJsonObject& config, std::function<void(bool)> done = nullptr);
    // Opens the database (once) and reads every stored plan, on the disk writer; the map takes them in and
    // subscriptionNamesChanged() follows. Start-up calls it once, before anything is stored.
    void loadFromDatabase();
    // The read of the stored plans has answered (whether the database could be read or not).
    bool isLoaded() const { return loaded; }

signals:
    void subscriptionNamesChanged();
    void loadedChanged();

private:
    SubscriptionHandler() = default;
    struct Stored;
    void takeIn(const Stored& stored);

    QList<QString> subscriptionNames;
    QMap<QString, Subscription> subscriptions;
    bool loaded = false;
};
