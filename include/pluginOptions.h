#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <span>

// Shadowsocks plugin options ("key=value;flag;…") as far as they may reach an engine: per accepted plugin
// the keys the app's own links use, with plain values. A key that names a file (v2ray-plugin's "cert")
// or is unknown never passes: the TUN helper runs the engine as root. Shared by the share-link reader,
// which drops what does not pass, and the helper, which refuses it.
struct PluginOptions {
    QString kept;         // the entries that pass, in their order
    bool dropped = false; // some entry did not pass
    bool usable = false;  // the plugin is accepted and no setting of it was dropped: it works as meant
};

inline PluginOptions filterPluginOptions(const QString& plugin, const QString& options) {
    enum class Value { Flag, Text, Number, Obfs, Mode };
    struct Key {
        const char* name;
        Value value;
    };
    static const Key obfsKeys[] = {{"obfs", Value::Obfs}, {"obfs-host", Value::Text}};
    static const Key v2rayKeys[] = {{"tls", Value::Flag},
                                    {"host", Value::Text},
                                    {"path", Value::Text},
                                    {"mode", Value::Mode},
                                    {"mux", Value::Number}};
    const bool obfs = plugin == QLatin1String("obfs-local");
    const bool v2ray = plugin == QLatin1String("v2ray-plugin");
    PluginOptions result;
    if (!obfs && !v2ray) {
        result.dropped = !options.isEmpty();
        return result;
    }
    const auto plain = [](const QString& text) {
        for (const QChar c : text)
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('\\') || c == QLatin1Char(';'))
                return false;
        return true;
    };
    // Escapes ("\;") would let one entry read as two: such options are not taken apart at all.
    const QStringList entries = options.isEmpty() ? QStringList()
                                : options.length() > 1024 || options.contains(QLatin1Char('\\'))
                                    ? QStringList{options}
                                    : options.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    const std::span<const Key> keys = obfs ? std::span<const Key>(obfsKeys) : std::span<const Key>(v2rayKeys);
    QSet<QString> seen;
    bool badSetting = false;
    QStringList kept;
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? entry : entry.left(equals);
        const QString value = equals < 0 ? QString() : entry.mid(equals + 1);
        bool ok = false;
        bool known = false;
        for (const Key& allowed : keys) {
            if (key != QLatin1String(allowed.name))
                continue;
            known = true;
            switch (allowed.value) {
            case Value::Flag:
                ok = equals < 0;
                break;
            case Value::Text:
                ok = equals >= 0 && !value.isEmpty() && value.length() <= 255 && plain(value);
                break;
            case Value::Number:
                ok = equals >= 0 && value.length() <= 4 && !value.isEmpty() &&
                     std::all_of(value.begin(), value.end(),
                                 [](QChar c) { return c.isDigit() && c.unicode() < 0x80; });
                break;
            case Value::Obfs:
                ok = value == QLatin1String("http") || value == QLatin1String("tls");
                break;
            case Value::Mode:
                ok = value == QLatin1String("websocket") || value == QLatin1String("quic");
                break;
            }
        }
        if (ok && !seen.contains(key)) {
            seen.insert(key);
            kept.append(entry);
        } else {
            result.dropped = true;
            // Without an unknown key the plugin works as meant; without one of its own settings (a mode
            // it does not have, say) it would not.
            badSetting = badSetting || (known && !ok);
        }
    }
    result.kept = kept.join(QLatin1Char(';'));
    result.usable = !badSetting;
    return result;
}
