#pragma once

#include <QStringView>

// A text that a node's transport puts into a request line, a header or the TLS server name: never a
// control character, of which a line break would end its line early and start a header of the text's own.
// Shared by the share-link reader, which skips a node with such a text, and the TUN helper, which refuses it.
inline bool isRequestText(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return false;
    }
    return true;
}
