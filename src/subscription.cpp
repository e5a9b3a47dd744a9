#include "subscription.h"

#include "config.h"
#include "databaseHandler.h"
#include "decoder.h"
#include "parser.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QStringView>

#include <algorithm>

#include <string>

namespace {

// A node under the selector's own tag ("proxy" in the connection service) or "direct" would be
// replaced by that outbound in the engine configuration, and the selector would then list itself.
bool isReservedTag(const QString& tag) {
    return tag == QLatin1String("proxy") || tag == QLatin1String("direct");
}

Subscription extractOutboundsAndTags(const QJsonObject& config) {
    Subscription result;
    const QJsonValue outbounds = config.value(QLatin1String("outbounds"));
    if (!outbounds.isArray())
        return result;
    static const QSet<QString> skippedTypes{QStringLiteral("selector"), QStringLiteral("urltest"),
                                            QStringLiteral("direct"), QStringLiteral("block"),
                                            QStringLiteral("dns")};
    QSet<QString> seen;
    for (const QJsonValue& element : outbounds.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject outbound = element.toObject();
        if (skippedTypes.contains(outbound.value(QLatin1String("type")).toString().toLower()))
            continue;
        const QString tag = outbound.value(QLatin1String("tag")).toString();
        if (isReservedTag(tag))
            continue;
        if (!tag.isEmpty() && !seen.contains(tag)) {
            seen.insert(tag);
            result.tags.append(tag);
        }
        result.outbounds.append(outbound);
    }
    return result;
}

quint32 nameId(const QString& name) {
    return static_cast<quint32>(qHash(name, 0) & 0xFFFFFFFFu);
}

} // namespace

SubscriptionHandler* SubscriptionHandler::getInstance() {
    static SubscriptionHandler instance;
    return &instance;
}

bool SubscriptionHandler::hasSubscription(const QString& name) const {
    return subscriptions.contains(name);
}

Subscription SubscriptionHandler::getSubscription(const QString& name) const {
    return subscriptions.value(name);
}

bool SubscriptionHandler::addSubContent(const QUrl& url, const QByteArray& body) {
    const std::string decoded =
        base64_decode(std::string(body.constData(), static_cast<size_t>(body.size())));
    const QString text = QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));

    QJsonArray outbounds;
    QList<QString> tags;
    bool droppedReserved = false;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype before = tags.size();
        parseShareLink(line.trimmed().toString(), outbounds, tags);
        if (tags.size() > before && isReservedTag(tags.last())) {
            outbounds.removeLast();
            tags.removeLast();
            droppedReserved = true;
        }
    }
    if (droppedReserved)
        qWarning() << "[Subscription][addSubContent] Dropped nodes named \"proxy\" or \"direct\": those "
                      "names are reserved";
    if (outbounds.isEmpty())
        return false;

    const QJsonObject config =
        buildConfig(outbounds, tags, QString(), QString(), QString(), false, QString());
    return addSubJson(url.toString(), config);
}

bool SubscriptionHandler::addSubJson(const QString& name, const QJsonObject& config) {
    const QString content = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    DatabaseHandler* database = DatabaseHandler::getInstance();
    database->transaction();
    QSqlQuery* query = database->getQuery();
    query->prepare(
        QStringLiteral("INSERT INTO subscriptions (id, name, content) VALUES (:id, :name, :content) "
                       "ON CONFLICT(name) DO UPDATE SET content = excluded.content"));
    query->bindValue(QStringLiteral(":id"), nameId(name));
    query->bindValue(QStringLiteral(":name"), name);
    query->bindValue(QStringLiteral(":content"), content);
    if (!query->exec()) {
        database->rollback();
        return false;
    }
    if (!database->commit()) {
        // The row is not on disk: the store must not claim it was kept.
        database->rollback();
        return false;
    }
    // The map already mirrors every other row, so only this one is taken in: storing a plan costs that
    // plan, not every plan stored so far. A map that mirrors no load of this database is read in full.
    if (loadedGeneration != database->openGeneration()) {
        loadFromDatabase();
        return true;
    }
    // The row holds exactly this configuration: reading it back would give the same object.
    const auto entry = subscriptions.find(name);
    if (entry == subscriptions.end()) {
        subscriptions.insert(name, extractOutboundsAndTags(config));
        subscriptionNames.insert(std::lower_bound(subscriptionNames.begin(), subscriptionNames.end(), name),
                                 name);
    } else {
        *entry = extractOutboundsAndTags(config);
    }
    emit subscriptionNamesChanged();
    return true;
}

void SubscriptionHandler::loadFromDatabase() {
    DatabaseHandler* database = DatabaseHandler::getInstance();
    if (!database->executeSql(QStringLiteral("SELECT name, content FROM subscriptions"), false))
        return;
    QSqlQuery* query = database->getQuery();
    subscriptions.clear();
    while (query->next()) {
        const QString name = query->value(0).toString();
        const QJsonDocument document = QJsonDocument::fromJson(query->value(1).toString().toUtf8());
        if (document.isObject())
            subscriptions.insert(name, extractOutboundsAndTags(document.object()));
    }
    subscriptionNames = subscriptions.keys();
    loadedGeneration = database->openGeneration();
    emit subscriptionNamesChanged();
    query->clear();
}
