#pragma once

class QQmlContext;
class TrayHandler;
class service;

// Gives the window's context every back end under the name the QML uses, and the app's facts as
// `appInfo`, and puts the engine's network access behind QmlNetworkGate. The app and the end-to-end tests
// wire the window through this one function.
void exposeBackEnds(QQmlContext* context, service* connectionService, TrayHandler* trayHandler);
