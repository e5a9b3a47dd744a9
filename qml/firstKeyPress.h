#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Return, Enter and Space act on the first press of a key only: the auto-repeats of a held key never
// reach `item`, so holding one cannot repeat a request. What typing repeats is left alone: Space in a
// text field, and Return and Enter too in a text area.
//
// A repeat is told by what the events carry, not by `isAutoRepeat()` alone: on X11 a held key repeats as
// a release and a press with one time stamp, which Qt marks as a repeat only when it finds both queued
// together (a busy machine often hands it the press later). A press of the key released at the same
// instant is a repeat too when the key had been held the server's repeat delay (two quick taps may share
// that instant), and so is a press of a key never released that saw a press or repeat within the delay
// and two repeat intervals (past that its release was lost, and the press is a new one).
class FirstKeyPress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)

public:
    using QObject::QObject;

    QQuickItem* item() const { return m_item; }
    void setItem(QQuickItem* item);

signals:
    void itemChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickItem> m_item;
};
