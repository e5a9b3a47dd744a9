#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <source_location>
#include <sstream>

// A URL as diagnostics may show it: display form, without query and user info (both can hold secrets).
QString logSafeUrl(const QUrl& url);

// Collects one diagnostic line in stream style; the derived writer emits it when the temporary dies.
class BaseStream {
public:
    explicit BaseStream(const std::source_location& location = std::source_location::current());
    virtual ~BaseStream();

    BaseStream(const BaseStream&) = delete;
    BaseStream& operator=(const BaseStream&) = delete;

    template <typename T> BaseStream& operator<<(const T& value) {
        stream << value;
        return *this;
    }
    BaseStream& operator<<(const QString& text);
    BaseStream& operator<<(const QByteArray& bytes);
    // Streams the log-safe form, so a token in a query never reaches a diagnostic.
    BaseStream& operator<<(const QUrl& url);

    // "[file:line] [function]: text".
    QString formatMessage() const;

protected:
    std::ostringstream stream;
    std::source_location location;
};

// Appends its line to log.txt in the application-data directory, on the disk writer (diskWriter.h) in the
// order the lines were given; a line that cannot be written is dropped.
class Logger : public BaseStream {
public:
    explicit Logger(const std::source_location& location = std::source_location::current());
    ~Logger() override;

private:
    QString logFolder;
};

// A failure the user may have to act on (a settings file or the database that could not be written or
// read): said on standard error and appended to log.txt. It waits on the disk: call it on the disk writer.
void logFailure(const QString& text, const std::source_location& location = std::source_location::current());

// Writes its line to the Qt debug output.
class Debugger : public BaseStream {
public:
    explicit Debugger(const std::source_location& location = std::source_location::current());
    ~Debugger() override;
};
