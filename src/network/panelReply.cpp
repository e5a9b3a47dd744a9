/*
 * Both readers accept only a body whose top level is a JSON object and otherwise throw the same
 * error.
 */
#include "panelReply.h"

#include <QJsonDocument>

namespace PanelReply {

NetworkError unreadable() {
    return NetworkError(QNetworkReply::ProtocolFailure, QStringLiteral("Server error, please try again later"), 0);
}

QJsonObject envelope(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Empty or malformed text parses to a null document, so this test catches it along with a
    // top-level array.
    if (!document.isObject())
        throw unreadable();
    return document.object();
}

JsonScan::Span envelopeSpan(QByteArrayView body) {
    const std::optional<JsonScan::Span> document = JsonScan::document(body);
    if (!document || !document->isObject())
        throw unreadable();
    return *document;
}

} // namespace PanelReply
