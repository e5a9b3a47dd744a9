#pragma once

#include <QMutex>
#include <QString>
#include <QTest>
#include <QtGlobal>

// Everything written to the debug output while alive, from any thread (the keychain's calls log from
// theirs). The output is the test's only account of what the app did: when the test function has failed
// by the capture's end, what it held is written out.
class LogCapture {
public:
    LogCapture() {
        const QMutexLocker locked(&lock);
        current = this;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            const QMutexLocker locked(&lock);
            if (current)
                current->lines += message + QLatin1Char('\n');
        });
    }
    ~LogCapture() {
        QString held;
        {
            const QMutexLocker locked(&lock);
            qInstallMessageHandler(previous);
            current = nullptr;
            held = lines;
        }
        if (QTest::currentTestFailed() && !held.isEmpty())
            qInfo().noquote() << "The output captured before the test failed:\n" + held;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString text() const {
        const QMutexLocker locked(&lock);
        return lines;
    }

private:
    static inline QMutex lock;
    static inline LogCapture* current = nullptr;
    QtMessageHandler previous;
    QString lines;
};
