#include "jsonScan.h"

#include "panelLimits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVarLengthArray>

#include <limits>

namespace {

// As QJsonDocument: deeper nesting is no document.
constexpr qsizetype kMaxNesting = 1024;
constexpr qsizetype kLongestScalar = 256;

using Cursor = const char*;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Cursor skipSpace(Cursor p, Cursor end) {
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

// Whether the bytes from `run` to `p` are UTF-8; `high` tells whether any is past ASCII.
bool isUtf8(Cursor run, Cursor p, uchar high) {
    return !(high & 0x80) || QByteArrayView(run, p - run).isValidUtf8();
}

// Past the string that opens at `p`, or null. Checked as QJsonDocument reads it: UTF-8 between escapes,
// any byte after a backslash taken as it is, four hex digits after "\u".
Cursor endOfString(Cursor p, Cursor end, bool check) {
    Cursor run = ++p;
    uchar high = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"')
            break;
        if (c != '\\') {
            high |= uchar(c);
            ++p;
            continue;
        }
        if (check && !isUtf8(run, p, high))
            return nullptr;
        if (++p >= end)
            return nullptr;
        if (check && *p == 'u') {
            if (end - p < 5)
                return nullptr;
            for (int i = 1; i <= 4; ++i) {
                if (hexValue(p[i]) < 0)
                    return nullptr;
            }
            p += 4;
        }
        run = ++p;
        high = 0;
    }
    if (p >= end || (check && !isUtf8(run, p, high)))
        return nullptr;
    return p + 1;
}

// As QJsonDocument reads a number: an integer part without leading zeros, which may be left out before a
// fraction ("-.5"), a fraction that may end at its point ("1."), an exponent with digits; a digit at least,
// and within a double's range (not "1e999").
Cursor endOfNumber(Cursor p, Cursor end) {
    const Cursor start = p;
    if (*p == '-')
        ++p;
    bool digits = false;
    if (p < end && *p == '0') {
        ++p;
        digits = true;
    } else {
        for (; p < end && isDigit(*p); ++p)
            digits = true;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && isDigit(*p); ++p)
            digits = true;
    }
    if (!digits)
        return nullptr;
    bool scaled = false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const Cursor exponent = p;
        while (p < end && isDigit(*p))
            ++p;
        if (p == exponent)
            return nullptr;
        scaled = true;
    }
    // Only a long or scaled number can fall out of the range: those are converted to see.
    bool inRange = true;
    if (scaled || p - start > 15)
        static_cast<void>(QByteArrayView(start, p - start).toDouble(&inRange));
    return inRange ? p : nullptr;
}

Cursor endOfWord(Cursor p, Cursor end, QByteArrayView word) {
    return QByteArrayView(p, end - p).startsWith(word) ? p + word.size() : nullptr;
}

// Past a member's key and its colon, white space included, or null.
Cursor pastKey(Cursor p, Cursor end, bool check) {
    p = skipSpace(p, end);
    if (p >= end || *p != '"' || !(p = endOfString(p, end, check)))
        return nullptr;
    p = skipSpace(p, end);
    if (p >= end || *p != ':')
        return nullptr;
    return p + 1;
}

// Past the value at `p` (white space before it included), or null when there is none. Nested values are
// walked with a stack of their own, so the text decides no depth of recursion.
Cursor endOfValue(Cursor p, Cursor end, bool check) {
    QVarLengthArray<char, 64> open;
    for (;;) {
        p = skipSpace(p, end);
        if (p >= end)
            return nullptr;
        switch (*p) {
        case '{':
        case '[': {
            if (open.size() >= kMaxNesting)
                return nullptr;
            const char closing = *p == '{' ? '}' : ']';
            open.append(closing);
            p = skipSpace(p + 1, end);
            if (p < end && *p == closing) {
                ++p;
                open.removeLast();
                break;
            }
            if (closing == '}' && !(p = pastKey(p, end, check)))
                return nullptr;
            continue;
        }
        case '"':
            p = endOfString(p, end, check);
            break;
        case 't':
            p = endOfWord(p, end, "true");
            break;
        case 'f':
            p = endOfWord(p, end, "false");
            break;
        case 'n':
            p = endOfWord(p, end, "null");
            break;
        default:
            p = *p == '-' || *p == '.' || isDigit(*p) ? endOfNumber(p, end) : nullptr;
        }
        if (!p)
            return nullptr;
        // After a value: close what ends here, then on to the next member or element.
        for (;;) {
            if (open.isEmpty())
                return p;
            p = skipSpace(p, end);
            if (p >= end)
                return nullptr;
            if (*p == open.back()) {
                ++p;
                open.removeLast();
                continue;
            }
            if (*p != ',')
                return nullptr;
            ++p;
            if (open.back() == '}' && !(p = pastKey(p, end, check)))
                return nullptr;
            break;
        }
    }
}

// Appends `code` as UTF-8.
void appendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xc0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.append(char(0xe0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3f)));
        out.append(char(0x80 | (code & 0x3f)));
    } else {
        out.append(char(0xf0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3f)));
        out.append(char(0x80 | ((code >> 6) & 0x3f)));
        out.append(char(0x80 | (code & 0x3f)));
    }
}

char32_t hex4(Cursor p) {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 4 | char32_t(hexValue(p[i]));
    return value;
}

// The string's bytes as UTF-8, about `limit` of them at most (the last character whole). A lone
// surrogate escape becomes U+FFFD.
QByteArray decode(JsonScan::Span value, qsizetype limit) {
    if (!value.isString() || value.bytes.size() < 2)
        return {};
    Cursor p = value.bytes.data() + 1;
    const Cursor end = value.bytes.data() + value.bytes.size() - 1;
    QByteArray out;
    out.reserve(std::min<qsizetype>(end - p, limit) + 4);
    while (p < end && out.size() < limit) {
        const qsizetype room = limit - out.size();
        const Cursor run = p;
        while (p < end && *p != '\\' && p - run < room)
            ++p;
        if (p < end && *p != '\\') {
            // Cut at the limit: before the character whose bytes it would split.
            while (p > run && (uchar(*p) & 0xc0) == 0x80)
                --p;
            out.append(run, p - run);
            break;
        }
        out.append(run, p - run);
        if (p >= end)
            break;
        const char escaped = p[1];
        p += 2;
        switch (escaped) {
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'u': {
            char32_t code = hex4(p);
            p += 4;
            if (code >= 0xd800 && code < 0xdc00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                const char32_t low = hex4(p + 2);
                if (low >= 0xdc00 && low < 0xe000) {
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    p += 6;
                }
            }
            appendUtf8(out, code >= 0xd800 && code < 0xe000 ? char32_t(0xfffd) : code);
            break;
        }
        default: appendUtf8(out, uchar(escaped)); // a byte's own value, as QJsonDocument takes it
        }
    }
    return out;
}

// The entries of a checked object ('{') or array ('['), in order, until `visit` returns false; an array's
// keys are empty.
void walk(JsonScan::Span container, char opening,
          const std::function<bool(JsonScan::Span key, JsonScan::Span value)>& visit) {
    if (!container.bytes.startsWith(opening))
        return;
    Cursor p = container.bytes.data() + 1;
    const Cursor end = container.bytes.data() + container.bytes.size() - 1;
    for (;;) {
        p = skipSpace(p, end);
        if (p >= end)
            return;
        JsonScan::Span key;
        if (opening == '{') {
            key.bytes = QByteArrayView(p, endOfString(p, end, false) - p);
            p = skipSpace(pastKey(p, end, false), end);
        }
        const Cursor valueEnd = endOfValue(p, end, false);
        if (!visit(key, JsonScan::Span{QByteArrayView(p, valueEnd - p)}))
            return;
        p = skipSpace(valueEnd, end);
        if (p < end && *p == ',')
            ++p;
    }
}

} // namespace

namespace JsonScan {

std::optional<Span> document(QByteArrayView text) {
    Cursor p = text.data();
    const Cursor end = p + text.size();
    if (text.startsWith("\xef\xbb\xbf"))
        p += 3;
    p = skipSpace(p, end);
    if (p >= end || (*p != '{' && *p != '['))
        return std::nullopt;
    const Cursor start = p;
    p = endOfValue(p, end, true);
    if (!p || skipSpace(p, end) != end)
        return std::nullopt;
    return Span{QByteArrayView(start, p - start)};
}

void members(Span object, const std::function<bool(const QByteArray& key, Span value)>& visit) {
    walk(object, '{', [&visit](Span key, Span value) { return visit(decode(key, std::numeric_limits<qsizetype>::max()), value); });
}

void elements(Span array, const std::function<bool(Span element)>& visit) {
    walk(array, '[', [&visit](Span, Span value) { return visit(value); });
}

QJsonValue scalar(Span value) {
    if (value.isObject() || value.isArray() || value.bytes.size() > kLongestScalar)
        return QJsonValue(QJsonValue::Undefined);
    const QByteArray wrapped = '[' + value.bytes.toByteArray() + ']';
    return QJsonDocument::fromJson(wrapped).array().at(0);
}

QString text(Span value, int limit) {
    // A UTF-16 unit takes at most three UTF-8 bytes: enough to see whether more than `limit` are there.
    const QString decoded = QString::fromUtf8(decode(value, 3 * (qsizetype(limit) + 2)));
    return PanelLimit::cutText(decoded, limit);
}

QByteArray utf8(Span value) {
    return decode(value, std::numeric_limits<qsizetype>::max());
}

} // namespace JsonScan
