#include "core/VersionText.h"

#include <algorithm>

namespace core {

std::string VersionText(std::string_view firstLine) {
    constexpr std::size_t kFirst = 9;  // character 10, counted from 1
    constexpr std::size_t kLength = 4;
    if (firstLine.size() <= kFirst) return {};
    return std::string(firstLine.substr(kFirst, kLength));
}

bool IsVersionAtLeast(std::string_view version, std::string_view minimum) {
    // Spelled out rather than left to char_traits so that bytes >= 0x80 sort after ASCII on
    // every compiler, whatever the signedness of char.
    const bool smaller = std::lexicographical_compare(
        version.begin(), version.end(), minimum.begin(), minimum.end(),
        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
    return !smaller;
}

}  // namespace core
