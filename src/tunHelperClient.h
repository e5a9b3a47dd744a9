#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// The app's end of the TUN helper's pipe: starts the helper (through pkexec, or directly in tests),
// waits until it is ready, and hands it the engine configuration. Closing the pipe stops the helper's
// engine, so the tunnel never outlives this object.
class TunHelperClient {
public:
    ~TunHelperClient();

    // Starts `command` (program first) and blocks until the helper reports ready or the process ended,
    // which is while the system's prompt is open. On failure returns null and sets `exitCode` (126 when
    // the prompt was dismissed) and `errorText` (what the process wrote on its error output).
    static std::unique_ptr<TunHelperClient> launch(const QStringList& command, int* exitCode,
                                                   QString* errorText);

    bool isRunning() const;
    // Both return the helper's error text, empty on success.
    QString startEngine(const QByteArray& config);
    QString stopEngine();

private:
    explicit TunHelperClient(std::unique_ptr<QProcess> process);
    QString request(const QByteArray& message);

    std::unique_ptr<QProcess> m_process;
};
