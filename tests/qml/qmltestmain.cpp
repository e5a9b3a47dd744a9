// Qt Quick Test runner for the QML module `appclient`. Every test file gets a fresh engine with the
// back-end mocks of mocks/ as context properties, `appInfo` pointing into this run's temporary settings
// folder, and `testHarness` (opened URLs, screenshot and settings folders).
#include "qmltestharness.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

QUICK_TEST_MAIN_WITH_SETUP(tervo_qml, QmlTestSetup)
