#include "subscription.h"

#include "config.h"
#include "databaseHandler.h"
#include "decoder.h"
#include "parser.h"
#include "panelLimits.h"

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
        if (result.outbounds.size() == PanelLimit::PlanNodes) {
            result.cut = true;
            break;
        }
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

PlanBody SubscriptionHandler::readBody(const QByteArray& body, const QStringList& ruleSetFiles) {
    const std::string decoded =
        base64_decode(std::string(body.constData(), static_cast<size_t>(body.size())));

    QJsonArray outbounds;
    QList<QString> tags;
    // A later link of a tag replaces the earlier one in its place, as the configuration's builder would.
    QHash<QString, qsizetype> positions;
    bool droppedReserved = false;
    bool cut = false;
    // Line by line, so a body of many more links than are kept costs no more than the kept ones.
    for (size_t start = 0; start < decoded.size();) {
        size_t end = decoded.find('\n', start);
        if (end == std::string::npos)
            end = decoded.size();
        const QString line =
            QString::fromUtf8(decoded.data() + start, static_cast<qsizetype>(end - start)).trimmed();
        start = end + 1;
        QJsonArray parsed;
        QList<QString> parsedTags;
        if (line.isEmpty() || !parseShareLink(line, parsed, parsedTags))
            continue;
        const QString& tag = parsedTags.constFirst();
        if (isReservedTag(tag)) {
            droppedReserved = true;
            continue;
        }
        const auto known = positions.constFind(tag);
        if (known != positions.cend()) {
            outbounds.replace(*known, parsed.at(0));
            continue;
        }
        if (tags.size() == PanelLimit::PlanNodes) {
            cut = true;
            break;
        }
        positions.insert(tag, tags.size());
        outbounds.append(parsed.at(0));
        tags.append(tag);
    }
    if (droppedReserved)
        qWarning() << "[Subscription][addSubContent] Dropped nodes named \"proxy\" or \"direct\": those "
                      "names are reserved";

    PlanBody read;
    if (outbounds.isEmpty())
        return read;
    const QJsonObject config =
        buildConfig(outbounds, tags, QString(), QString(), QString(), false, QString(), ruleSetFiles);
    read.content = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    read.nodes = extractOutboundsAndTags(config);
    read.nodes.cut = read.nodes.cut || cut;
    return read;
}

bool SubscriptionHandler::storeBody(const QUrl& url, const PlanBody& read) {
    if (read.content.isEmpty())
        return false;
    return storeRow(url.toString(), read.content, read.nodes);
}

bool SubscriptionHandler::addSubContent(const QUrl& url, const QByteArray& body) {
    return storeBody(url, readBody(body, configuredRuleSetFiles(false)));
}

bool SubscriptionHandler::addSubJson(const QString& name, const QJsonObject& config) {
    return storeRow(name, QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)),
                    extractOutboundsAndTags(config));
}

bool SubscriptionHandler::storeRow(const QString& name, const QString& content, const Subscription& nodes) {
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
    // The row holds exactly this configuration: reading it back would give the same nodes.
    const auto entry = subscriptions.find(name);
    if (entry == subscriptions.end()) {
        subscriptions.insert(name, nodes);
        subscriptionNames.insert(std::lower_bound(subscriptionNames.begin(), subscriptionNames.end(), name),
                                 name);
    } else {
        *entry = nodes;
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
