#pragma once

// The program's one display name, version and identifiers.
inline constexpr char kAppDisplayName[] = "Tervo VPN";
inline constexpr char kAppVersion[] = "1.1.0";
inline constexpr int kAppVersionCode = 900;
inline constexpr char kAppOrganization[] = "tervo";
inline constexpr char kAppName[] = "tervo";
inline constexpr char kAppPackage[] = "com.tervo.app";
