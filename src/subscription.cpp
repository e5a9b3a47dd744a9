#include "subscription.h"

#include "config.h"
#include "databaseHandler.h"
#include "decoder.h"
#include "diskWriter.h"
#include "log.h"
#include "parser.h"
#include "panelLimits.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QSqlQuery>
#include <QStringView>

#include <algorithm>
#include <array>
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
    // Nothing to destroy: the disk writer's jobs read it, at exit() too.
    static constexpr std::array skippedTypes{QLatin1String("selector"), QLatin1String("urltest"),
                                             QLatin1String("direct"), QLatin1String("block"),
                                             QLatin1String("dns")};
    QSet<QString> seen;
    for (const QJsonValue& element : outbounds.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject outbound = element.toObject();
        const QString type = outbound.value(QLatin1String("type")).toString().toLower();
        if (std::find(skippedTypes.begin(), skippedTypes.end(), type) != skippedTypes.end())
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

PlanBody SubscriptionHandler::readBody(const QByteArray& body) {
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
    // The nodes as the configuration holds them; its rule sets change none of them.
    read.nodes = extractOutboundsAndTags(
        buildConfig(outbounds, tags, QString(), QString(), QString(), false, QString(), QStringList()));
    read.nodes.cut = read.nodes.cut || cut;
    read.outbounds = std::move(outbounds);
    read.tags = std::move(tags);
    return read;
}

std::optional<SubscriptionHandler::Row> SubscriptionHandler::rowOf(const QUrl& url, PlanBody read) {
    if (read.outbounds.isEmpty())
        return std::nullopt;
    return Row{url.toString(), std::move(read.nodes),
               [outbounds = std::move(read.outbounds), tags = std::move(read.tags)] {
                   return QString::fromUtf8(
                       QJsonDocument(buildConfig(outbounds, tags, QString(), QString(), QString(), false,
                                                 QString(), configuredRuleSetFiles(false)))
                           .toJson(QJsonDocument::Compact));
               }};
}

bool SubscriptionHandler::addSubContent(const QUrl& url, const QByteArray& body,
                                        std::function<void(bool)> done) {
    std::optional<Row> row = rowOf(url, readBody(body));
    if (!row)
        return false;
    storeRows(this, {std::move(*row)}, std::move(done));
    return true;
}

bool SubscriptionHandler::addSubJson(const QString& name, const QJsonObject& config,
                                     std::function<void(bool)> done) {
    storeRows(this,
              {Row{name, extractOutboundsAndTags(config),
                   [content = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))] {
                       return content;
                   }}},
              std::move(done));
    return true;
}

// What a job of the writer found: whether it succeeded, and every stored row when `whole` (the map then
// mirrors the table, but for the plans this run stored).
struct SubscriptionHandler::Stored {
    bool ok = false;
    bool whole = false;
    QMap<QString, Subscription> rows;
};

namespace {

// On the writer only: the database open whose whole table the map was last given. A write into another
// open (the first, or a fresh file that replaced a damaged one) sends the whole table along.
quint64 deliveredGeneration = 0;

DatabaseHandler* openDatabase() {
    DatabaseHandler* database = DatabaseHandler::getInstance();
    if (!database->isOpen() && !database->initializeDatabase())
        logFailure(
            QStringLiteral("[Subscription] The database could not be opened; stored plans are not kept"));
    return database;
}

bool readAllRows(DatabaseHandler* database, QMap<QString, Subscription>& rows) {
    if (!database->executeSql(QStringLiteral("SELECT name, content FROM subscriptions"), false))
        return false;
    QSqlQuery* query = database->getQuery();
    while (query->next()) {
        const QJsonDocument document = QJsonDocument::fromJson(query->value(1).toString().toUtf8());
        if (document.isObject())
            rows.insert(query->value(0).toString(), extractOutboundsAndTags(document.object()));
    }
    query->clear();
    deliveredGeneration = database->openGeneration();
    return true;
}

bool writeRows(DatabaseHandler* database, const QList<SubscriptionHandler::Row>& rows) {
    if (!database->transaction())
        return false;
    QSqlQuery* query = database->getQuery();
    query->prepare(
        QStringLiteral("INSERT INTO subscriptions (id, name, content) VALUES (:id, :name, :content) "
                       "ON CONFLICT(name) DO UPDATE SET content = excluded.content"));
    for (const SubscriptionHandler::Row& row : rows) {
        query->bindValue(QStringLiteral(":id"), nameId(row.name));
        query->bindValue(QStringLiteral(":name"), row.name);
        query->bindValue(QStringLiteral(":content"), row.content());
        if (!query->exec()) {
            database->rollback();
            return false;
        }
    }
    if (!database->commit()) {
        // The rows are not on disk: the store must not claim they were kept.
        database->rollback();
        return false;
    }
    return true;
}

} // namespace

void SubscriptionHandler::storeRows(QObject* context, QList<Row> rows, std::function<void(bool)> done) {
    if (rows.isEmpty())
        return;
    for (const Row& row : std::as_const(rows)) {
        subscriptions.insert(row.name, row.nodes);
        fresh.insert(row.name);
    }
    namesChanged();
    DiskWriter::run<Stored>(
        this,
        [rows = std::move(rows)] {
            Stored stored;
            DatabaseHandler* database = openDatabase();
            if (!writeRows(database, rows)) {
                logFailure(QStringLiteral("[Subscription] %1 plan(s) could not be stored; the next start "
                                          "downloads them again")
                               .arg(rows.size()));
                return stored;
            }
            stored.ok = true;
            // A write into another open than the one last read (a fresh file that replaced a damaged one,
            // or the first open) brings the rest of its table along.
            stored.whole = deliveredGeneration != database->openGeneration() &&
                           readAllRows(database, stored.rows);
            return stored;
        },
        [this, context = QPointer<QObject>(context), done = std::move(done)](const Stored& stored) {
            if (stored.whole)
                takeIn(stored);
            if (done && context)
                done(stored.ok);
        });
}

void SubscriptionHandler::loadFromDatabase() {
    DiskWriter::run<Stored>(
        this,
        [] {
            Stored stored;
            stored.whole = true;
            stored.ok = readAllRows(openDatabase(), stored.rows);
            return stored;
        },
        [this](const Stored& stored) {
            takeIn(stored);
            if (!std::exchange(loaded, true))
                emit loadedChanged();
        });
}

void SubscriptionHandler::takeIn(const Stored& stored) {
    if (!stored.ok)
        return;
    QMap<QString, Subscription> rows = stored.rows;
    for (const QString& name : std::as_const(fresh))
        rows.insert(name, subscriptions.value(name));
    subscriptions = std::move(rows);
    namesChanged();
}

void SubscriptionHandler::namesChanged() {
    subscriptionNames = subscriptions.keys();
    emit subscriptionNamesChanged();
}
