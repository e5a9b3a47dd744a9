#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The calls that wait until a file's data is on the disk (fsync and fdatasync, which SQLite's commits and
// Qt's saved files make), noted with their thread and file and, at will, made as slow as a busy disk makes
// them; and the files opened in a folder, whose lookups wait on the disk as well. The test that links
// disksyncs.cpp defines these calls and exports them, so every library's call comes there first, then goes
// on to the C library.
namespace DiskSyncs {

struct Call {
    pid_t thread = 0;
    QString file; // as the descriptor names it
};

// From now on every call waits `ms` before it does its work, as on a disk busy with other writers.
void setDelayMs(int ms);
// Forgets the calls noted so far.
void reset();
// The calls since the last reset.
QList<Call> calls();

// From now on notes the files opened (open, openat) below `folders` (four at most), given by their absolute
// paths, on any thread, also those that are not there; no folder notes none. Forgets the files noted before.
void watchOpens(const QStringList& folders);
// The files opened below the watched folders since watchOpens().
QList<Call> opens();

} // namespace DiskSyncs
