#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <source_location>
#include <sstream>

// Where a diagnostic line was written. Clang before 15 with libstdc++ (the fuzz targets' compiler) has
// no std::source_location: the compilers' own builtins stand in for it there.
#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        SourceLocation location;
        location.m_file = file;
        location.m_line = line;
        location.m_function = function;
        return location;
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr const char* function_name() const noexcept { return m_function; }

private:
    const char* m_file = "";
    unsigned m_line = 0;
    const char* m_function = "";
};
#endif

// A URL as diagnostics may show it: display form, without query and user info (both can hold secrets).
QString logSafeUrl(const QUrl& url);

// Collects one diagnostic line in stream style; the derived writer emits it when the temporary dies.
class BaseStream {
public:
    explicit BaseStream(const SourceLocation& location = SourceLocation::current());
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
    SourceLocation location;
};

// Appends its line to log.txt in the application-data directory, on the disk writer (diskWriter.h) in the
// order the lines were given; a line that cannot be written is dropped.
class Logger : public BaseStream {
public:
    explicit Logger(const SourceLocation& location = SourceLocation::current());
    ~Logger() override;

private:
    QString logFolder;
};

// A failure the user may have to act on (a settings file or the database that could not be written or
// read): said on standard error and appended to log.txt. It waits on the disk: call it on the disk writer.
void logFailure(const QString& text, const SourceLocation& location = SourceLocation::current());

// Writes its line to the Qt debug output.
class Debugger : public BaseStream {
public:
    explicit Debugger(const SourceLocation& location = SourceLocation::current());
    ~Debugger() override;
};
