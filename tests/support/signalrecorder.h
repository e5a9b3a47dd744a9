#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

// Records every signal of one object in emission order, with its arguments, so a test can compare the
// exact sequence. QObject's own signals (destroyed, objectNameChanged) are left out.
class SignalRecorder : public QObject {
public:
    struct Emission {
        QByteArray name;        // e.g. "isLoggedInChanged"
        QByteArray signature;   // e.g. "loginFailed(QString)"
        QVariantList arguments; // an argument of an unregistered type is an invalid QVariant
    };

    explicit SignalRecorder(QObject* target, QObject* parent = nullptr);

    QList<Emission> emissions() const { return recorded; }
    QStringList names() const;
    int count() const { return recorded.size(); }
    int count(const QByteArray& name) const;
    // Arguments of the n-th emission of `name` (0 = first); empty when there is none.
    QVariantList arguments(const QByteArray& name, int n = 0) const;
    QVariantList lastArguments(const QByteArray& name) const;
    void clear() { recorded.clear(); }
    // Records `name` no more: a state signal beside the sequence a test compares.
    void leaveOut(const QByteArray& name) { leftOut.append(name); }
    // Runs the event loop until `name` has been emitted `times` times or the time is up (the plain
    // build's, as for waitMs).
    bool waitFor(const QByteArray& name, int times = 1, int timeoutMs = 10000);

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    QPointer<QObject> target;
    QList<int> signalIndexes; // target method index per slot id
    QList<Emission> recorded;
    QList<QByteArray> leftOut;
};
