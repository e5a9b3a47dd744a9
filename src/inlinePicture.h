#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

// What the window takes for a picture sent inline: "data:image/<kind>;base64,<data>", the words in any
// case, the data Base64 with white space allowed in it. Everything that tells such a picture from other
// text (a message, markup, a picture address) asks here.
namespace InlinePicture {

// The length of the part before the data ("data:image/png;base64,"), or 0 when `text` is no inline picture.
qsizetype headerLength(QStringView text);
qsizetype headerLength(QByteArrayView text);

inline bool matches(QStringView text) {
    return headerLength(text) > 0;
}

// The picture's bytes; none when `text` is no inline picture or its data is broken.
std::optional<QByteArray> bytes(QStringView text);
std::optional<QByteArray> bytes(QByteArray text);

} // namespace InlinePicture
