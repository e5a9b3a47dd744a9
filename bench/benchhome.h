#pragma once

#include <QTemporaryDir>

#include <cstdlib>

// Points HOME and the XDG folders into `home`, so the benchmark's settings and database land there.
// Call before the application object exists.
inline bool useTemporaryHome(const QTemporaryDir& home) {
    if (!home.isValid())
        return false;
    setenv("HOME", qPrintable(home.path()), 1);
    setenv("XDG_DATA_HOME", qPrintable(home.path() + "/data"), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home.path() + "/config"), 1);
    return true;
}
