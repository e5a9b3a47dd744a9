#pragma once

#include "appconstants.h"

#include <QLocalSocket>
#include <QString>
#include <QStringList>

class QLocalServer;

// Given by the elevated relaunch; such a process runs beside the one that launched it.
inline constexpr const char* kTunEnabledArg = "--tun-enabled";

// True when the exact argument "--tun-enabled" is among the arguments (program path included).
bool hasTunEnabledArg(const QStringList& arguments);

// The single-instance channel's name: the package identifier (or the application name when it is
// empty) with every code unit outside [A-Za-z0-9._-] and non-ASCII letters/digits replaced by "_",
// followed by "-single-instance".
QString guardNameFor(const QString& packageId, const QString& applicationName);

// Where the channel of `name` lives: in $XDG_RUNTIME_DIR when that is this user's own private folder,
// else in the temporary folder under a name with the user id. Another user may still listen there first:
// the probe then hands over to no one (see notifyRunningInstance).
QString guardServerPath(const QString& name);

// Families ordered for the application font: "Inter" ones first, then "Noto Sans SC" ones, then the
// rest, each pass in list order.
QStringList orderFontFamilies(const QStringList& families);

// Registers every *.ttf/*.otf under ":/fonts" and makes their families the application font stack.
void registerBundledFonts();

// Outcome of asking a running instance to show its window.
struct InstanceProbe {
    bool handedOver = false;
    QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
};

// Connects to `name` (up to 250 ms), writes "show\n" (up to 250 ms) and disconnects. A listener of
// another user is told nothing and counts as no instance (error SocketAccessError).
InstanceProbe notifyRunningInstance(const QString& name);

// Listens on `name`; returns the server, or null (with the warning logged) when it cannot. A stale
// name is removed before the one retry, but never one that a live, merely busy instance still owns.
QLocalServer* listenSingleInstance(const QString& name, const InstanceProbe& probe);
