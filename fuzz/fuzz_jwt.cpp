// Any bytes as a session token: an expiry or 0, never a crash; a payload that says "exp" as a number is
// read back exactly.
#include "jwt.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString token = QString::fromUtf8(bytes);
    const qint64 expiry = jwtExpiresAt(token);
    if (!token.contains(QLatin1Char('.')) && expiry != 0)
        __builtin_trap();

    // The same bytes as the payload of a well-formed token.
    const QByteArray payload = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    jwtExpiresAt(QStringLiteral("e30.") + QString::fromLatin1(payload) + QStringLiteral(".sig"));

    // A number taken from the input as "exp" comes back as it was.
    qint64 number = 0;
    for (size_t i = 0; i < size && i < 6; ++i)
        number = number * 256 + data[i];
    const QByteArray claim = "{\"exp\":" + QByteArray::number(number) + "}";
    const QString built = QStringLiteral("e30.") +
                          QString::fromLatin1(claim.toBase64(QByteArray::Base64UrlEncoding |
                                                             QByteArray::OmitTrailingEquals)) +
                          QStringLiteral(".sig");
    if (jwtExpiresAt(built) != number)
        __builtin_trap();
    return 0;
}
