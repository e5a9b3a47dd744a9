/*
 * Connects to the signals an object has beyond QObject's own and appends their emissions, except
 * those of names left out, to one list that the query methods scan. The constructor gives each
 * connected signal a slot number, and qt_metacall turns that number back into the signal and
 * copies its arguments. Recording happens inside the emit itself, so waitFor only has to turn the
 * event loop and count again.
 */
#include "signalrecorder.h"

#include "sanitizer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaMethod>
#include <QTimer>

SignalRecorder::SignalRecorder(QObject* target, QObject* parent)
    : QObject(parent)
    , target(target) {
    if (!target)
        return;
    const QMetaObject* meta = target->metaObject();
    const int slotBase = QObject::staticMetaObject.methodCount();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() != QMetaMethod::Signal)
            continue;
        // Same trick as QSignalSpy: connect to a method index past our meta-object and catch the call in
        // qt_metacall, which keeps one ordered list for all signals.
        if (QMetaObject::connect(target, i, this, slotBase + signalIndexes.size(), Qt::DirectConnection))
            signalIndexes.append(i);
    }
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void** arguments) {
    // The base call takes QObject's own method count off the id, leaving a position in
    // signalIndexes: the third connected signal was given slotBase + 2 and comes out as 2.
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < signalIndexes.size() && target) {
        const QMetaMethod method = target->metaObject()->method(signalIndexes[id]);
        if (leftOut.contains(method.name()))
            return -1;
        Emission emission{method.name(), method.methodSignature(), {}};
        for (int p = 0; p < method.parameterCount(); ++p) {
            const QMetaType type = method.parameterMetaType(p);
            // Slot 0 of the array is for a return value, so parameter p is at p + 1. The QVariant
            // takes a copy, as the pointers hold only during the emit.
            emission.arguments.append(type.isValid() ? QVariant(type, arguments[p + 1]) : QVariant());
        }
        recorded.append(emission);
    }
    return -1;
}

QStringList SignalRecorder::names() const {
    QStringList list;
    for (const Emission& emission : recorded)
        list.append(QString::fromLatin1(emission.name));
    return list;
}

int SignalRecorder::count(const QByteArray& name) const {
    int n = 0;
    for (const Emission& emission : recorded)
        n += emission.name == name ? 1 : 0;
    return n;
}

QVariantList SignalRecorder::arguments(const QByteArray& name, int n) const {
    for (const Emission& emission : recorded) {
        // n goes down only on a matching name: with a, b, a recorded, asking for a with n = 1
        // passes the first and returns the third entry.
        if (emission.name == name && n-- == 0)
            return emission.arguments;
    }
    return {};
}

QVariantList SignalRecorder::lastArguments(const QByteArray& name) const {
    for (auto it = recorded.crbegin(); it != recorded.crend(); ++it) {
        if (it->name == name)
            return it->arguments;
    }
    return {};
}

bool SignalRecorder::waitFor(const QByteArray& name, int times, int timeoutMs) {
    const QDeadlineTimer deadline(waitMs(timeoutMs));
    // Emissions already recorded count too, so this can return without turning the loop; clear()
    // beforehand makes it wait for new ones.
    while (count(name) < times && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return count(name) >= times;
}
