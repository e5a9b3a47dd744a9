#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// A layer that a click opens must not be closed, nor clicked through, by the second press of a double
// click on the control that opened it; nor may that press act on what a layer uncovers that the first
// press closed. Each layer holds one of these and calls `layerChanged()` as it opens and as it closes:
// the next press then goes nowhere (nor its double-click event, moves or release) if it lands within
// the platform's double-click interval and distance of the last press before, in the same window. Any
// other press ends the watch.
class OpeningPress : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit OpeningPress(QObject* parent = nullptr);

    Q_INVOKABLE void layerChanged();
};
