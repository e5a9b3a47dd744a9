#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Every file the program writes whole goes through here: the file at `path` is replaced by `content`
// whole, or left as it was and the failure told. QSaveFile alone does not do that: Qt 6.4's commit()
// renames a file whose buffered bytes failed to reach the disk at its final flush (a full disk), and
// ignores a failed sync; and a new file's bytes go into a copy others may read until its permissions are
// set. Here the new bytes are in a file made with its final permissions: `permissions` when given, else an
// existing file's own, else the default ones; it is synced, renamed in place, and the folder synced after the
// rename. Through a link, the file it names is replaced. Waits on the disk: never call it on a thread that
// draws a window. Empty on success, else why not: once the new file is in place the write has succeeded,
// and a folder that could not be synced is only told in the log.
QString writeWholeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions = {});

// The name of a copy made beside the file at `path` for one write: the path, a dot and 16 random hex digits.
QString scratchNameFor(const QString& path);
