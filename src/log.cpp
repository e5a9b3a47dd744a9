#include "log.h"

#include "diskWriter.h"
#include "ownerOnly.h"
#include "utils.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextStream>

#include <vector>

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
    QFile file(folder + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, OwnerOnlyFile))
        return;
    if (openToOthers(file.permissions()))
        file.setPermissions(OwnerOnlyFile);
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << line << '\n';
    out.flush();
}

struct Line {
    QString folder;
    QString text;
    bool fromAppend = false; // logged by what an append called
};

// The lines given and not yet written, in the order they were given, by any thread. Never destroyed: a
// line may come from an object's end at exit().
struct Pending {
    QMutex lock;
    std::vector<Line> lines;
    // Held while lines are written: two writers (the disk writer, and a thread once the writer has ended)
    // never take lines out of order, nor write them mixed.
    QMutex writing;
};
Pending& pending() {
    static auto* const lines = new Pending;
    return *lines;
}

// The line this thread appends now, if any. A line logged by what the append calls (a warning of the
// folder's creation) is only queued: the writer below takes it next, where a call back into the writer
// would wait on its own lock.
thread_local const Line* appending = nullptr;

// On the disk writer (or where its jobs run once it has ended): writes every line given so far, oldest
// first, and those given meanwhile.
void writePending() {
    Pending& given = pending();
    const QMutexLocker writing(&given.writing);
    for (std::vector<Line> lines;; lines.clear()) {
        {
            const QMutexLocker taking(&given.lock);
            lines.swap(given.lines);
        }
        if (lines.empty())
            return;
        for (const Line& line : lines) {
            appending = &line;
            const auto appended = qScopeGuard([] { appending = nullptr; });
            appendLine(line.folder, line.text);
        }
    }
}

} // namespace

// Only the folder's name is found here: the file is opened and written on the disk writer, so a line
// logged on the GUI thread (each request's) never waits on a busy disk.
Logger::Logger(const SourceLocation& location)
    : BaseStream(location)
    , logFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) {}

// Every line joins the others given before it; the writer writes them in that order. A line the writer
// gives itself (a failed save's) is written at once, after the lines other threads gave before it. One
// that an append gives (a warning of its folder's creation) comes after the line appended; one given by
// the append of such a line is dropped: the same failure would give it again, without end.
Logger::~Logger() {
    if (logFolder.isEmpty() || (appending && appending->fromAppend))
        return;
    try {
        Line line{logFolder, formatMessage(), appending != nullptr};
        bool first = false;
        {
            Pending& given = pending();
            const QMutexLocker adding(&given.lock);
            first = given.lines.empty();
            given.lines.push_back(std::move(line));
        }
        // The writer under way on this thread takes it next.
        if (appending)
            return;
        if (DiskWriter::onWriterThread())
            writePending();
        else if (first)
            DiskWriter::post(&writePending);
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
