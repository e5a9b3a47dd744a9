/*
 * Splits the token at its dots, decodes the second part as Base64url JSON and reads "exp" as a
 * number or a decimal string, giving 0 when a step fails.
 */
#include "jwt.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cmath>

qint64 jwtExpiresAt(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    QByteArray payload = parts.at(1).toUtf8();
    // Pads to a multiple of four: 6 characters get two '=', 8 get none.
    while (payload.size() % 4 != 0)
        payload.append('=');
    const QByteArray decoded = QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding);
    const QJsonDocument document = QJsonDocument::fromJson(decoded);
    if (!document.isObject())
        return 0;
    const QJsonValue exp = document.object().value(QLatin1String("exp"));
    if (exp.isDouble()) {
        // A fraction is dropped toward zero: 12.9 gives 12.
        const double value = std::trunc(exp.toDouble());
        // Out-of-range numbers cannot be a real expiry; treat them as unknown instead of overflowing.
        if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
            return 0;
        return static_cast<qint64>(value);
    }
    if (exp.isString()) {
        bool ok = false;
        const qint64 value = exp.toString().toLongLong(&ok, 10);
        // The whole string must be an integer: "12.5" gives 0.
        return ok ? value : 0;
    }
    return 0;
}
