#pragma once

#include <QString>

// Decodes the payload of a JWT for its "exp" (seconds since the epoch); 0 when it cannot tell. The
// signature is not checked: the value only decides when the client renews the session.
qint64 jwtExpiresAt(const QString& token);
