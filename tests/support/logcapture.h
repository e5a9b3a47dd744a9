#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

// Everything written to the debug output while alive, from any thread (the keychain's calls log from
// theirs).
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
        const QMutexLocker locked(&lock);
        qInstallMessageHandler(previous);
        current = nullptr;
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
