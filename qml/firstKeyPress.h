#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Return, Enter and Space act on the first press of a key only: the auto-repeats of a held key never
// reach `item`, so holding one cannot repeat a request. What typing repeats is left alone: Space in a
// text field, and Return and Enter too in a text area.
//
// A repeat is told by what the events carry, not by `isAutoRepeat()`: on X11 a held key repeats as a
// release and a press with one time stamp, which Qt marks as a repeat whenever it finds both queued
// together (two quick taps too, batched as xdotool, VNC and RDP send them) and never when a busy machine
// hands it the press later. With the server's repeat delay and interval (asked of XKB), a press of the
// key released at the same instant is a repeat only when the key had been held the delay, and a press
// of a key never released is one only while the key saw a press or repeat within the delay and two
// intervals (past that its release was lost, and the press is a new one). Where the server's timing is
// unknown, Qt's mark counts as well.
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
