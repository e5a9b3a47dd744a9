/*
 * Recognises text that is, as a whole, a Base64 image data URI, and decodes its payload. One scan
 * serves UTF-16 and byte text alike and yields the header's length, with 0 for anything else;
 * bytes() cuts that many characters off before decoding.
 */
#include "inlinePicture.h"

namespace {

char16_t unit(QChar c) {
    return c.unicode();
}
char16_t unit(char c) {
    return char16_t(uchar(c));
}

char lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char(c - u'A' + 'a') : c < 0x80 ? char(c) : '\0';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Expects a character already passed through lower(): a capital letter given directly would be
// refused.
bool isBase64(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// `text` as a run of characters read one at a time, letters lowered, anything past ASCII as '\0'.
template <class Text> qsizetype headerOf(Text text) {
    static constexpr char scheme[] = "data:image/";
    static constexpr char encoding[] = ";base64,";
    const qsizetype size = text.size();
    auto at = [&](qsizetype i) { return lower(unit(text[i])); };
    qsizetype i = 0;
    for (; scheme[i]; ++i) {
        if (i >= size || at(i) != scheme[i])
            return 0;
    }
    const qsizetype kindStart = i;
    while (i < size) {
        const char c = at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-'))
            break;
        ++i;
    }
    // At least one character must name the kind, so "data:image/;base64," is refused.
    if (i == kindStart)
        return 0;
    for (qsizetype k = 0; encoding[k]; ++k, ++i) {
        if (i >= size || at(i) != encoding[k])
            return 0;
    }
    // For "data:image/png;base64," this is 11 + 3 + 8 = 22. An empty payload still counts as a
    // match.
    const qsizetype header = i;
    // Checks characters only, not length or where "=" stands, so a non-zero result does not
    // promise that the payload decodes.
    for (; i < size; ++i) {
        const char c = at(i);
        if (!isBase64(c) && !isSpace(c))
            return 0;
    }
    return header;
}

} // namespace

namespace InlinePicture {

qsizetype headerLength(QStringView text) {
    return headerOf(text);
}

qsizetype headerLength(QByteArrayView text) {
    return headerOf(text);
}

std::optional<QByteArray> bytes(QStringView text) {
    // A character past Latin-1 becomes '?', which no picture's data holds.
    return bytes(text.toLatin1());
}

std::optional<QByteArray> bytes(QByteArray text) {
    const qsizetype header = headerOf(QByteArrayView(text));
    if (header == 0)
        return std::nullopt;
    // Decoded in place: a picture may be most of a reply.
    text.remove(0, header);
    // The scan lets whitespace through, but the strict decoding below would fail on it.
    text.removeIf(isSpace);
    auto decoded = QByteArray::fromBase64Encoding(std::move(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

} // namespace InlinePicture
