#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Rich text from the panel, read by Qt's own HTML reader and written out again without anything that
// would load a resource: pictures stay only when they are inline data, and background pictures and
// style sheets go.
class RichText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString withoutRemoteResources(const QString& html);
};
