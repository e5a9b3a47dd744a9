#pragma once

#include "jsonScan.h"
#include "networkError.h"

#include <QByteArray>
#include <QJsonObject>

// What counts as an answer of the panel. Every JSON call is answered with the panel's envelope, a JSON
// object. A 2xx body that is anything else (a proxy's or a CDN's maintenance page, nothing at all, a
// transfer cut short) is no answer: a failed load, said with a retry, and never a refusal that would renew
// or end the session. Meant for the panel reader (panelReader.h).
namespace PanelReply {

// The failure of a body that is no answer, or of an answer whose content has the wrong shape.
NetworkError unreadable();

// The envelope of `body`; throws unreadable() when the body is none.
QJsonObject envelope(const QByteArray& body);
// The same, found in the body's text without building it (jsonScan.h).
JsonScan::Span envelopeSpan(QByteArrayView body);

} // namespace PanelReply
