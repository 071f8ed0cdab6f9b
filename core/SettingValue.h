#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// 14 characters: the value's offset in ValueText is tied to this length.
inline constexpr std::string_view kQuotedHunkmegs = "\"com_hunkmegs\"";

// 1-based position of the leftmost exact (case-sensitive) occurrence of `quoted` in line; 0 when
// absent.
std::size_t FindQuotedName(std::string_view line, std::string_view quoted);

// From the line remove its first p + 18 characters (p = 1-based position of the quoted name:
// everything before the name, the 14 characters of the name and the 5 following it). In what is
// left, the value text is everything before the leftmost double quote; no double quote, or a
// double quote as first character, or nothing left -> "".
std::string ValueText(std::string_view line, std::size_t p);

}  // namespace core
