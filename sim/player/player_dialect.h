// player_dialect.h - the player's own knowledge of its firmware dialect: the
// version number its version text stands for (each digit one nibble, "1.43" being
// 0x14300), the versions from which its answers change, the identification text it
// answers "Y" with and the abort request it obeys. The player keeps these apart from
// the library's, so that a wrong constant on one side shows in the end-to-end tests
// instead of agreeing with itself.
#pragma once

#include <cstdint>
#include <string>

namespace qmx560::sim {

inline constexpr uint32_t kPlayerFirmware1_3 = 0x13000;   // two-byte lengths in answers, fonts
inline constexpr uint32_t kPlayerFirmware1_42 = 0x14200;  // medium information
inline constexpr uint32_t kPlayerFirmware1_43 = 0x14300;  // directories; the listing with directories

// The text every identification answer starts with.
inline constexpr char kPlayerIdentification[] = "MORVENDAL QMX560 FILE SYSTEM";

// The abort request: vendor, host to device, request 1, no data.
inline constexpr uint8_t kPlayerAbortSetup[8] = {0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The version number of a version text: up to four digits before the dot (each a
// nibble, from bit 16 up), up to four after it (from bit 12 down); 0 for none.
inline uint32_t PlayerVersionNumber(const std::string &text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    uint32_t dwMajor = 0;
    while (i < text.size() && i < 4 && digit(text[i])) dwMajor = dwMajor * 16 + static_cast<uint32_t>(text[i++] - '0');
    if (i >= text.size() || text[i] != '.') return dwMajor << 16;
    ++i;
    uint32_t dwMinor = 0, dwWeight = 0x1000;
    for (int n = 0; n < 4 && i < text.size() && digit(text[i]); ++n, ++i) {
        dwMinor += static_cast<uint32_t>(text[i] - '0') * dwWeight;
        dwWeight /= 16;
    }
    return (dwMajor << 16) | dwMinor;
}

}  // namespace qmx560::sim
