#pragma once

#include <string>
#include <string_view>

namespace core {

// The oldest game version the mod runs with, compared as text (IsVersionAtLeast).
inline constexpr char kMinimumVersion[] = "1.10";

// Characters 10 to 13 (counted from 1) of the first dump line; shorter lines give what exists,
// < 10 chars gives "".
std::string VersionText(std::string_view firstLine);

// Plain byte-wise ordering, bytes unsigned, a proper prefix is smaller. True when
// version >= minimum. No number is parsed: "1.2" passes against "1.10" because '2' > '1'.
bool IsVersionAtLeast(std::string_view version, std::string_view minimum);

}  // namespace core
