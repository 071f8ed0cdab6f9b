#pragma once

// How test cases show up: a failing case prints its parameters in full, with control bytes,
// bytes >= 0x80 and the backslash itself shown as \xNN; the ctest name of a case is short (see
// NamedBy), so that ctest's lines stay readable.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string Printable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The case's number, then up to 12 characters of its input: its letters and digits, any other
// bytes in between becoming one '_' ("3_seta_com_hu"). The number keeps the names unique.
inline std::string CaseName(std::size_t index, std::string_view input) {
    constexpr std::size_t kHint = 12;
    std::string hint;
    bool gap = false;
    for (const char c : input) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            if (gap && !hint.empty()) hint += '_';
            hint += c;
            gap = false;
        } else {
            gap = true;
        }
        if (hint.size() >= kHint) break;
    }
    hint.resize(std::min(hint.size(), kHint));
    if (!hint.empty() && hint.back() == '_') hint.pop_back();
    return hint.empty() ? std::to_string(index) : std::to_string(index) + '_' + hint;
}

// The name generator for INSTANTIATE_TEST_SUITE_P: each case named after one of its fields.
template <typename Case, typename Field>
auto NamedBy(Field Case::*field) {
    return [field](const testing::TestParamInfo<Case>& info) {
        return CaseName(info.index, std::string_view(info.param.*field));
    };
}

}  // namespace testsupport
