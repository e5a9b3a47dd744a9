#include "log.h"

#include "diskWriter.h"
#include "utils.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

QString logSafeUrl(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

BaseStream::BaseStream(const SourceLocation& location)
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

namespace {

// On the disk writer: appends `line` to log.txt in `folder`; a line that cannot be written is dropped.
void appendLine(const QString& folder, const QString& line) {
    if (!makeAppDataDir(folder))
        return;
    // Owner-only like the other files of the data directory; a file older versions left readable to
    // others is narrowed too.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(folder + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly))
        return;
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (file.permissions() & others)
        file.setPermissions(ownerOnly);
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << line << '\n';
    out.flush();
}

} // namespace

// Only the folder's name is found here: the file is opened and written on the disk writer, so a line
// logged on the GUI thread (each request's) never waits on a busy disk.
Logger::Logger(const SourceLocation& location)
    : BaseStream(location)
    , logFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) {}

Logger::~Logger() {
    if (logFolder.isEmpty())
        return;
    try {
        QString line = formatMessage();
        if (DiskWriter::onWriterThread())
            appendLine(logFolder, line);
        else
            DiskWriter::post([folder = logFolder, line = std::move(line)] { appendLine(folder, line); });
    } catch (...) {
        // A diagnostic line is never worth an exception out of a destructor.
    }
}

void logFailure(const QString& text, const SourceLocation& location) {
    qWarning().noquote() << text;
    Logger(location) << text;
}

Debugger::Debugger(const SourceLocation& location)
    : BaseStream(location) {}

Debugger::~Debugger() {
    qDebug().noquote() << formatMessage();
}
