#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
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
    // The nodes as the body's links gave them, which the database row's configuration is built over; empty
    // when the body held no node.
    QJsonArray outbounds;
    QList<QString> tags;
    Subscription nodes; // what the store's map takes in
};

// Every downloaded plan's nodes, keyed by the plan's configuration URL, mirrored in the database. The
// database is read and written on the disk writer (diskWriter.h). The map takes rows in as soon as they are
// read, the write follows behind them: a busy disk never holds the plans back. What is read from the
// database never replaces what this run stored, which is newer.
class SubscriptionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList subscriptionNames READ getSubscriptionNames NOTIFY subscriptionNamesChanged)

public:
    static SubscriptionHandler* getInstance();

    bool hasSubscription(const QString& name) const;
    Subscription getSubscription(const QString& name) const;
    QStringList getSubscriptionNames() const { return subscriptionNames; }

    // Reads a plan body: decodes it and parses its share links until PanelLimit::PlanNodes nodes are kept.
    // Touches nothing but its argument, so the panel reader runs it.
    static PlanBody readBody(const QByteArray& body);
    // A plan's row as the database keeps it, with what the map takes in from it.
    struct Row {
        QString name;
        Subscription nodes;
        // The configuration the row holds, made on the disk writer: a downloaded plan's names the rule set
        // files, which only the writer may write out.
        std::function<QString()> content;
    };
    // The map takes the rows in at once (subscriptionNamesChanged), then they are written in one
    // transaction; `done` runs on the thread of `context` with whether they are on disk. A failed write is
    // logged and the rows stay for this run: the next start downloads them again.
    void storeRows(QObject* context, QList<Row> rows, std::function<void(bool)> done);
    // A row of what readBody read, under the URL's text; none when the body held no node.
    static std::optional<Row> rowOf(const QUrl& url, PlanBody read);
    // One row each, stored as storeRows does (`done`, if any, on this thread); false when there is nothing
    // to store.
    bool addSubContent(const QUrl& url, const QByteArray& body, std::function<void(bool)> done = nullptr);
    bool addSubJson(const QString& name, const QJsonObject& config, std::function<void(bool)> done = nullptr);
    // Opens the database (once) and reads every stored plan, on the disk writer; the map takes them in (but
    // for plans this run stored) and subscriptionNamesChanged() follows.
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
    void namesChanged();

    QList<QString> subscriptionNames;
    QMap<QString, Subscription> subscriptions;
    // The plans this run stored: a row read from the database is never newer than what the map holds.
    QSet<QString> fresh;
    bool loaded = false;
};
