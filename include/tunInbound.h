#pragma once

#include <QJsonArray>

// The TUN device as the app asks for it, and as the TUN helper, which creates it as root, requires it:
// another name would attach the root engine to a device that exists already, and other addresses (with
// auto_route) would route a network of the machine's into the tunnel.
inline constexpr char kTunInterfaceName[] = "tun0";

inline QJsonArray tunAddresses() {
    return {QStringLiteral("172.19.0.1/30"), QStringLiteral("fdfe:dcba:9876::1/126")};
}
