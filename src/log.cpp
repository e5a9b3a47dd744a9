#include "log.h"

#include "utils.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

QString logSafeUrl(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

BaseStream::BaseStream(const std::source_location& location)
    : location(location) {}

BaseStream::~BaseStream() = default;

BaseStream& BaseStream::operator<<(const QString& text) {
    stream << text.toStdString();
    return *this;
}

BaseStream& BaseStream::operator<<(const QByteArray& bytes) {
    stream << bytes.toStdString();
    return *this;
}

BaseStream& BaseStream::operator<<(const QUrl& url) {
    return *this << logSafeUrl(url);
}

QString BaseStream::formatMessage() const {
    // One multi-argument arg(): a "%2" inside the path or the text is not taken for a placeholder.
    return QStringLiteral("[%1:%2] [%3]: %4")
        .arg(QString::fromUtf8(location.file_name()), QString::number(location.line()),
             QString::fromUtf8(location.function_name()), QString::fromStdString(stream.str()));
}

Logger::Logger(const std::source_location& location)
    : BaseStream(location) {
    try {
        logFilePath = ensureAppDataDir() + QStringLiteral("/log.txt");
    } catch (...) {
        logFilePath.clear();
    }
}

Logger::~Logger() {
    if (logFilePath.isEmpty())
        return;
    try {
        // Owner-only like the other files of the data directory; a file older versions left readable
        // to others is narrowed too.
        constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QFile file(logFilePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly))
            return;
        constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther | QFileDevice::ExeOther;
        if (file.permissions() & others)
            file.setPermissions(ownerOnly);
        QTextStream out(&file);
        out.setEncoding(QStringConverter::Utf8);
        out << formatMessage() << '\n';
        out.flush();
        file.close();
    } catch (...) {
        // A diagnostic line is never worth an exception out of a destructor.
    }
}

void logFailure(const QString& text, const std::source_location& location) {
    qWarning().noquote() << text;
    Logger(location) << text;
}

Debugger::Debugger(const std::source_location& location)
    : BaseStream(location) {}

Debugger::~Debugger() {
    qDebug().noquote() << formatMessage();
}
