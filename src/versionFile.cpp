// The version file and version numbers: pure readers, kept apart from the gate's network and state.
#include "versionChecker.h"

#include "panelLimits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

// The first check that fails decides the error, and the version and address are then returned
// empty, so a caller never gets half a file.
VersionChecker::VersionFile VersionChecker::readVersionFile(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {{}, {}, QStringLiteral("Invalid version response")};
    const QJsonObject response = doc.object();
    // toString() gives an empty string for a value that is not a string, so a bare number such as
    // 1.2 is reported as missing.
    const QString minimum = response.value(QStringLiteral("min_version")).toString().trimmed();
    if (minimum.isEmpty())
        return {{}, {}, QStringLiteral("Version response is missing min_version")};
    // Only the verdict is used; the text itself is returned. compareVersions() answers 0 for an
    // unreadable minimum, which would pass as "no update needed", so it is refused here.
    QList<int> parts;
    if (!parseVersion(minimum, parts))
        return {{}, {}, QStringLiteral("Version response has an invalid min_version")};
    // The address is opened in the browser and used as the site's base: only a web address will do.
    const QString updateUrl = response.value(QStringLiteral("update_url")).toString().trimmed();
    const QUrl url(updateUrl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (updateUrl.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {{}, {}, QStringLiteral("Version response has an invalid update_url")};
    return {minimum, updateUrl, {}};
}

// "1.4.2-beta+7" gives {1, 4, 2}, while "1..2" and "1.2x" fail. After a failure `parts` may still
// hold the pieces read before the bad one.
bool VersionChecker::parseVersion(const QString& version, QList<int>& parts) {
    parts.clear();
    QString text = version.trimmed();
    // A version is shown as it stands: anything longer, or a suffix of other characters, is no version.
    static const QRegularExpression suffixPattern(QStringLiteral("[+-][0-9A-Za-z.+-]*$"));
    if (text.size() > PanelLimit::Version)
        return false;
    const qsizetype suffix = text.indexOf(QRegularExpression(QStringLiteral("[+-]")));
    // The first plus or minus starts the suffix. For "-1.2" that leaves an empty text, whose
    // single empty piece is refused below.
    if (suffix >= 0) {
        if (!suffixPattern.match(text, suffix, QRegularExpression::NormalMatch,
                                 QRegularExpression::AnchorAtOffsetMatchOption)
                 .hasMatch())
            return false;
        text.truncate(suffix);
    }
    for (const QString& piece : text.split(QLatin1Char('.'))) {
        if (piece.isEmpty())
            return false;
        bool ok = false;
        const int number = piece.toInt(&ok, 10);
        if (!ok || number < 0)
            return false;
        parts.append(number);
    }
    return !parts.isEmpty();
}

// Numbers are compared, not text, so 1.10 is above 1.9; the shorter list is filled with zeros, so
// 1.2 equals 1.2.0. Suffixes do not count. An unreadable `rhs` gives 0, an unreadable `lhs` counts
// as older.
int VersionChecker::compareVersions(const QString& lhs, const QString& rhs) {
    QList<int> right;
    if (!parseVersion(rhs, right))
        return 0;
    QList<int> left;
    if (!parseVersion(lhs, left))
        return -1;
    const qsizetype length = std::max(left.size(), right.size());
    left.resize(length, 0);
    right.resize(length, 0);
    for (qsizetype i = 0; i < length; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}
