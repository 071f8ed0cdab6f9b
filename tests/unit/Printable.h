#pragma once

// Test parameters are printed into the ctest names that gtest_discover_tests builds. Control
// bytes, bytes >= 0x80 and characters CMake reads as syntax (; [ ] \ #) would garble or drop
// those names, so they are shown as \xNN.

#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string Printable(std::string_view bytes) {
    constexpr std::string_view kUnsafe = ";[]\\#";
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || kUnsafe.find(c) != std::string_view::npos) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace testsupport
