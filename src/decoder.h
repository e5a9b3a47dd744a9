#pragma once

#include <string>

// Lenient standard-alphabet Base64: bytes outside the alphabet are skipped, everything from the first
// "=" on is ignored and a cut-off tail is dropped. Never fails.
std::string base64_decode(const std::string& input);
