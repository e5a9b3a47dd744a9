// Any bytes as what the app writes on the TUN helper's pipe, the one input that runs as root: requests
// are read in order, each takes up bytes and no more than there are; every configuration is either
// refused with a one-line text of at most 200 characters, or accepted with the helper's own paths in it
// and accepted again as it is stored. Plugin options that pass the filter pass it unchanged.
#include "configcheck.h"
#include "pipeprotocol.h"
#include "pluginOptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

// The helper hands the engine its folder as the working directory.
const QString kFolder = QStringLiteral(".");
const QString kRules = QStringLiteral("/usr/share/tervo/rules");

void checkErrorLine(const QString& text) {
    const QByteArray line = errorLine(text);
    const QString decoded = QString::fromUtf8(line);
    if (!line.startsWith("error ") || decoded.size() > 206 || line.contains('\n') || line.contains('\r'))
        __builtin_trap();
}

void checkConfig(const QByteArray& json) {
    QString error;
    const std::optional<CheckedConfig> checked = checkTunConfig(json, kFolder, kRules, &error);
    if (!checked) {
        if (error.isEmpty())
            __builtin_trap();
        checkErrorLine(QStringLiteral("configuration refused: ") + error);
        return;
    }
    const QJsonObject cache = checked->config["experimental"]["cache_file"].toObject();
    if (cache.contains(QStringLiteral("path")) &&
        cache["path"].toString() != kFolder + QStringLiteral("/cache.db"))
        __builtin_trap();
    for (const QJsonValue& ruleSet : checked->config["route"]["rule_set"].toArray())
        if (!ruleSet["path"].toString().startsWith(kRules + QLatin1Char('/')))
            __builtin_trap();
    const QByteArray stored = QJsonDocument(checked->config).toJson(QJsonDocument::Compact);
    if (!checkTunConfig(stored, kFolder, kRules, &error))
        __builtin_trap();
}

void checkPluginOptions(const QString& text) {
    const QStringList obfsKeys{"obfs", "obfs-host"};
    const QStringList v2rayKeys{"tls", "host", "path", "mode", "mux"};
    for (const char* plugin : {"obfs-local", "v2ray-plugin"}) {
        const PluginOptions once = filterPluginOptions(QString::fromLatin1(plugin), text);
        const PluginOptions twice = filterPluginOptions(QString::fromLatin1(plugin), once.kept);
        if (twice.dropped || twice.kept != once.kept || !twice.usable)
            __builtin_trap();
        const QStringList& keys = *plugin == 'o' ? obfsKeys : v2rayKeys;
        for (const QString& entry : once.kept.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!keys.contains(entry.section(QLatin1Char('='), 0, 0)))
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    checkPluginOptions(QString::fromUtf8(buffer.left(1024)));
    for (;;) {
        const PipeRequest request = readPipeRequest(buffer);
        using Kind = PipeRequest::Kind;
        if (request.kind == Kind::Incomplete || request.kind == Kind::Bad) {
            if (request.length != 0)
                __builtin_trap();
            break;
        }
        if (request.length <= 0 || request.length > buffer.size())
            __builtin_trap();
        if (request.kind == Kind::Start) {
            if (request.config.isEmpty() || !buffer.left(request.length).endsWith(request.config))
                __builtin_trap();
            checkConfig(request.config);
        }
        buffer.remove(0, request.length);
    }
    return 0;
}
