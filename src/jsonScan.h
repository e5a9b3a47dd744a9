#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// Reading a large JSON reply without building it. The text is checked once, as QJsonDocument checks it,
// and its values are then found as spans of the text: only what is kept is converted. A reply of a million
// records costs one pass over its bytes, not a document of a million objects (about 15 times the text).
namespace JsonScan {

// One value of a checked text: its bytes, without the white space around them.
struct Span {
    QByteArrayView bytes;

    bool isObject() const { return bytes.startsWith('{'); }
    bool isArray() const { return bytes.startsWith('['); }
    bool isString() const { return bytes.startsWith('"'); }
};

// The whole of `text` as one object or array; none when `text` is not a JSON document.
std::optional<Span> document(QByteArrayView text);

// The members of an object, in order, until `visit` returns false. Nothing for a span of another kind.
void members(Span object, const std::function<bool(const QByteArray& key, Span value)>& visit);
// The elements of an array, in order, until `visit` returns false. Nothing for a span of another kind.
void elements(Span array, const std::function<bool(Span element)>& visit);

// A number, string, true, false or null as QJsonValue would hold it; undefined for an object, an array
// or a string too long for a small value.
QJsonValue scalar(Span value);
// A string's text, cut to `limit` characters by PanelLimit::cutText; empty for any other value. Only
// what the cut keeps is decoded.
QString text(Span value, int limit);
// A string's UTF-8 bytes; empty for any other value.
QByteArray utf8(Span value);

} // namespace JsonScan
