#pragma once

#include "fakepanel.h"
#include "panelrouting.h"

#include <QUrl>

// While alive, NetworkHandler::getDirectInstance() sends every request for the panel's base URL and the
// version file's origin (BuildConfig) to `panel`; the destructor puts a plain access manager back.
class PanelSeam {
public:
    explicit PanelSeam(const FakePanel& panel);
    explicit PanelSeam(const QUrl& target);
    ~PanelSeam();

    PanelSeam(const PanelSeam&) = delete;
    PanelSeam& operator=(const PanelSeam&) = delete;

    PanelRoutingAccessManager* manager() const { return m_manager; }

private:
    PanelRoutingAccessManager* m_manager;
};
