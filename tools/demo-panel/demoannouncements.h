#pragma once

#include "fakepanel.h"

#include <QJsonArray>

#include <functional>

// The panel's announcement list: every announcement of the seed for a signed-in account, the popup
// ones only when "popup=true" is asked for. `isSignedIn` tells whether a request's session is valid.
void installDemoAnnouncements(FakePanel& panel, const QJsonArray& announcements,
                              std::function<bool(const FakePanelRequest&)> isSignedIn);
