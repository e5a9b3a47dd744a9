/*
 * Parses one request from the front of a byte buffer and builds one-line error replies. The parser
 * keeps no state between calls: an incomplete request is parsed again from its first byte, and a
 * complete one reports in `length` how many bytes it used.
 */
#include "pipeprotocol.h"

#include <algorithm>

namespace {

constexpr qsizetype kMaxLine = 256;
constexpr qsizetype kMaxErrorText = 200;

} // namespace

PipeRequest readPipeRequest(const QByteArray& buffer) {
    PipeRequest request;
    const qsizetype newline = buffer.indexOf('\n');
    // With no newline yet, 256 buffered bytes still count as Incomplete; the 257th makes the
    // request Bad, so an endless line cannot grow the buffer.
    if (newline < 0 || newline > kMaxLine) {
        request.kind = newline > kMaxLine || buffer.size() > kMaxLine ? PipeRequest::Kind::Bad
                                                                      : PipeRequest::Kind::Incomplete;
        return request;
    }
    const QByteArray line = buffer.left(newline);
    request.length = newline + 1;
    if (line == "stop") {
        request.kind = PipeRequest::Kind::Stop;
        return request;
    }
    if (!line.startsWith("start ")) {
        request.kind = PipeRequest::Kind::Unknown;
        return request;
    }
    const QByteArray number = line.mid(6);
    // toLongLong alone would also take a sign or surrounding spaces; a number too large for it
    // clears `ok` below.
    bool ok = !number.isEmpty() &&
              std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qsizetype size = ok ? number.toLongLong(&ok) : 0;
    if (!ok || size <= 0 || size > kMaxConfigBytes) {
        request.kind = PipeRequest::Kind::Bad;
        request.length = 0;
        return request;
    }
    // "start 5\nabc" has an 8-byte header and 3 of 5 bytes, so it stays Incomplete.
    if (buffer.size() - request.length < size) {
        request.length = 0;
        return request;
    }
    request.kind = PipeRequest::Kind::Start;
    request.config = buffer.mid(request.length, size);
    request.length += size;
    return request;
}

QByteArray errorLine(const QString& text) {
    // Counts UTF-16 units, so the UTF-8 result can exceed 200 bytes.
    QString oneLine = text.left(kMaxErrorText);
    for (QChar& c : oneLine)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    // A pair cut in half is no character.
    if (!oneLine.isEmpty() && oneLine.back().isHighSurrogate())
        oneLine.chop(1);
    return "error " + oneLine.toUtf8();
}
