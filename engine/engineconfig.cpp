/*
 * Reads a JSON configuration and either fills an EngineConfig or stops at the first problem with
 * one error text. The root is read in order: inbounds, outbounds, then the controller address. The
 * outbounds are gone through twice, first to gather their tags, then to resolve the selectors
 * against the complete set. The result is a local value handed out only at the end, so a failed
 * parse leaves no half-filled configuration behind.
 */
#include "engineconfig.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

std::optional<EngineConfig> fail(QString* error, const QString& text) {
    // A null `error` is accepted; the caller then learns only that parsing failed.
    if (error)
        *error = text;
    return std::nullopt;
}

} // namespace

std::optional<EngineConfig> EngineConfig::parse(const QByteArray& json, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, QStringLiteral("decode config: ") + parseError.errorString());
    if (!doc.isObject())
        return fail(error, QStringLiteral("decode config: not an object"));
    const QJsonObject root = doc.object();

    EngineConfig config;

    const QJsonValue inbounds = root.value(QStringLiteral("inbounds"));
    if (!inbounds.isUndefined() && !inbounds.isArray())
        return fail(error, QStringLiteral("inbounds: not an array"));
    for (const QJsonValue& inbound : inbounds.toArray()) {
        const QString type = inbound.toObject().value(QStringLiteral("type")).toString();
        if (type.isEmpty())
            return fail(error, QStringLiteral("inbounds: missing type"));
        config.inboundTypes.append(type);
    }

    const QJsonValue outbounds = root.value(QStringLiteral("outbounds"));
    if (!outbounds.isArray())
        return fail(error, QStringLiteral("outbounds: missing or not an array"));
    QSet<QString> tags;
    for (const QJsonValue& value : outbounds.toArray()) {
        const QJsonObject outbound = value.toObject();
        const QString tag = outbound.value(QStringLiteral("tag")).toString();
        if (outbound.value(QStringLiteral("type")).toString().isEmpty())
            return fail(error, QStringLiteral("outbound %1: missing type").arg(tag));
        if (tags.contains(tag))
            return fail(error, QStringLiteral("duplicate outbound tag: %1").arg(tag));
        tags.insert(tag);
    }
    // A selector may name an outbound that stands after it in the list, so members are looked up
    // only once every tag is known.
    for (const QJsonValue& value : outbounds.toArray()) {
        const QJsonObject outbound = value.toObject();
        if (outbound.value(QStringLiteral("type")).toString() != QLatin1String("selector"))
            continue;
        const QString tag = outbound.value(QStringLiteral("tag")).toString();
        Selector selector;
        for (const QJsonValue& member : outbound.value(QStringLiteral("outbounds")).toArray()) {
            const QString name = member.toString();
            if (!tags.contains(name))
                return fail(error, QStringLiteral("selector %1: outbound not found: %2").arg(tag, name));
            if (name == tag)
                return fail(error, QStringLiteral("selector %1: lists itself").arg(tag));
            selector.members.append(name);
        }
        if (selector.members.isEmpty())
            return fail(error, QStringLiteral("selector %1: missing outbounds").arg(tag));
        const QString preferred = outbound.value(QStringLiteral("default")).toString();
        if (!preferred.isEmpty() && !selector.members.contains(preferred))
            return fail(error,
                        QStringLiteral("selector %1: default outbound not found: %2").arg(tag, preferred));
        // The members are not empty here, so first() has a value. With members a and b and no
        // default, `now` is a; with default b it is b.
        selector.now = preferred.isEmpty() ? selector.members.first() : preferred;
        config.selectors.insert(tag, selector);
    }

    const QJsonObject clashApi =
        root.value(QStringLiteral("experimental")).toObject().value(QStringLiteral("clash_api")).toObject();
    const QString controller = clashApi.value(QStringLiteral("external_controller")).toString();
    if (!controller.isEmpty()) {
        // The last colon splits off the port, as an IPv6 host has colons of its own: [::1]:9090
        // gives port 9090 and, once the brackets are gone, host ::1.
        const int colon = controller.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        const uint port = colon > 0 ? controller.mid(colon + 1).toUInt(&portOk) : 0;
        QString host = colon > 0 ? controller.left(colon) : QString();
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        // A text with no colon, or with nothing before it, has left portOk false and ends here
        // too. The range test must come before the cast to quint16, which would turn 65536 into 0.
        // QHostAddress reads address literals only, so a host name is refused.
        if (!portOk || port > 65535 || QHostAddress(host).isNull())
            return fail(error, QStringLiteral("clash_api: invalid external_controller: %1").arg(controller));
        config.hasController = true;
        config.controllerHost = host;
        config.controllerPort = static_cast<quint16>(port);
        config.secret = clashApi.value(QStringLiteral("secret")).toString();
    }
    return config;
}
