#pragma once

#include <QCoreApplication>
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

// A benchmark's application object under the app's own names (its settings are kept under them), HOME and
// the XDG folders pointed into a temporary folder first.
class BenchApplication {
public:
    BenchApplication(int& argc, char** argv)
        : m_ready(useTemporaryHome(m_home))
        , m_app(argc, argv) {
        QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
        QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    }
    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_home;
    bool m_ready;
    QCoreApplication m_app;
};
