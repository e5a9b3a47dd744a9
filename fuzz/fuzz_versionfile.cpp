// Any bytes as the remote version file: either a usable minimum version and web address, or an error;
// version comparison stays a consistent order.
#include "versionChecker.h"

#include <QList>
#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const VersionChecker::VersionFile file = VersionChecker::readVersionFile(body);
    QList<int> parts;
    if (file.error.isEmpty()) {
        if (!VersionChecker::parseVersion(file.minimumVersion, parts))
            __builtin_trap();
        const QUrl url(file.updateUrl, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            __builtin_trap();
        if (VersionChecker::compareVersions(file.minimumVersion, file.minimumVersion) != 0)
            __builtin_trap();
    } else if (!file.minimumVersion.isEmpty() || !file.updateUrl.isEmpty()) {
        __builtin_trap();
    }

    // The input's two halves as version numbers.
    const QString text = QString::fromUtf8(body);
    const QString left = text.left(text.size() / 2);
    const QString right = text.mid(text.size() / 2);
    QList<int> leftParts;
    QList<int> rightParts;
    if (VersionChecker::parseVersion(left, leftParts) && VersionChecker::parseVersion(right, rightParts)) {
        if (VersionChecker::compareVersions(left, right) != -VersionChecker::compareVersions(right, left))
            __builtin_trap();
    }
    return 0;
}
