#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Rich text from the panel, read by Qt's own HTML reader and written out again without anything that
// would load a resource: pictures stay only when they are inline data, shown as pictures of a document
// (PictureProvider), and background pictures, style sheets and font family names go. Output that would
// still load something when read again becomes plain text, and so does markup nested deeper or larger
// than a notice needs. Qt's reader only sees what the scanner of markupBound.h wrote: the text cut to
// the notice's limit, nothing that could blank it; content already bounded off the GUI thread
// (MarkupBound::shown) reads back the same.
class RichText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The first use in an engine installs the picture provider there.
    static RichText* create(QQmlEngine* engine, QJSEngine*);

    // Links whose colour the markup leaves to the reader take `linkColor` (when valid). Inline pictures
    // are pictures of `pictures`, the shown document whose budget they share; without one they go.
    Q_INVOKABLE static QString withoutRemoteResources(const QString& html, const QColor& linkColor = QColor(),
                                                      const QString& pictures = QString());

private:
    // Not default-constructible from outside, or the engine would make it without `create`.
    RichText() = default;
};
