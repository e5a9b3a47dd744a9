#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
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

// Whether every text in `value`, object keys included, is such a text: the TUN helper passes each one on
// to the root engine, which may write it into a request, a log line or a file. Else `where` (when given)
// gets the first other one's place, such as ".outbounds[0].server".
inline bool holdsOnlyRequestTexts(const QJsonValue& value, QString* where = nullptr) {
    if (value.isString())
        return isRequestText(value.toString());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            if (!holdsOnlyRequestTexts(array[i], where)) {
                if (where)
                    where->prepend(QStringLiteral("[%1]").arg(i));
                return false;
            }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!isRequestText(it.key()) || !holdsOnlyRequestTexts(it.value(), where)) {
                if (where)
                    where->prepend(QLatin1Char('.') + it.key());
                return false;
            }
    }
    return true;
}
