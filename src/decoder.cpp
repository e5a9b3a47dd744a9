/*
 * Packs six bits per accepted character into an accumulator and emits a byte as soon as eight are
 * waiting, in a single pass.
 */
#include "decoder.h"

#include <array>

std::string base64_decode(const std::string& input) {
    static const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "abcdefghijklmnopqrstuvwxyz"
                                            "0123456789+/";
    // Reverse table built once with the alphabet, so each input byte costs one lookup.
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        table.fill(-1);
        for (std::size_t i = 0; i < base64_chars.size(); ++i)
            table[static_cast<unsigned char>(base64_chars[i])] = static_cast<int>(i);
        return table;
    }();

    std::string output;
    output.reserve(input.size() / 4 * 3 + 3);
    unsigned int accumulator = 0;
    // Holds the number of unwritten bits minus eight, so zero or more means a byte is ready. For
    // "TWFu" it goes -2, 4, 2, 0 as each character is added, and the last three steps emit "M",
    // "a" and "n".
    int bits = -8;
    for (const char c : input) {
        if (c == '=')
            break;
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        accumulator = (accumulator << 6) + static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 0) {
            output.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return output;
}
