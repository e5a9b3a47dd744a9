// Any byte sequence as a subscription body or as one link: a node or nothing, never a crash.
#include "config.h"
#include "decoder.h"
#include "parser.h"

#include <QJsonObject>
#include <QStringView>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The store's loop over the lines of a decoded body.
void parseLines(const QString& text, QJsonArray& outbounds, QList<QString>& tags) {
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype before = outbounds.size();
        const bool ok = parseShareLink(line.trimmed().toString(), outbounds, tags);
        // The parser contract: one outbound and its tag on success, nothing on failure.
        if (outbounds.size() != tags.size() || outbounds.size() != before + (ok ? 1 : 0))
            __builtin_trap();
        if (ok && outbounds.last().toObject().value(QLatin1String("tag")).toString() != tags.last())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    QJsonArray outbounds;
    QList<QString> tags;

    const std::string decoded = base64_decode(input);
    if (decoded.size() > size * 3 / 4 + 1)
        __builtin_trap();
    parseLines(QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size())), outbounds, tags);
    parseLines(QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size())), outbounds, tags);

    const QJsonArray built = createOutbounds(outbounds, tags, QStringLiteral("proxy"), tags.value(0));
    if (built.size() > outbounds.size() + 2)
        __builtin_trap();
    return 0;
}
