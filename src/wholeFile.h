#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Every file the program writes whole goes through here: the file at `path` is replaced by `content`
// whole, or left as it was and the failure told. QSaveFile alone does not do that: Qt 6.4's commit()
// renames a file whose buffered bytes failed to reach the disk at its final flush (a full disk), and
// ignores a failed sync. `permissions`, when given, are the new file's; else an existing file keeps its
// own. Waits on the disk: never call it on a thread that draws a window. Empty on success, else why not.
QString writeWholeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions = {});
