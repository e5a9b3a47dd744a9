#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Rich text from the panel, read by Qt's own HTML reader and written out again without anything that
// would load a resource: pictures stay only when they are inline data, and background pictures, style
// sheets and font family names go. Output that would still load something when read again becomes
// plain text, and so does markup nested deeper or larger than a notice needs (markupBound.h).
class RichText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Links whose colour the markup leaves to the reader take `linkColor` (when valid).
    Q_INVOKABLE static QString withoutRemoteResources(const QString& html, const QColor& linkColor = QColor());
};
