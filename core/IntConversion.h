#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

// Whole-number text in exactly the form the launcher accepts; nullopt for anything else.
//
// Accepted: leading spaces (not tabs), at most one sign, then decimal digits or a hexadecimal
// number introduced by "$", "x", "X", "0x" or "0X"; nothing may follow the digits. Decimal
// values must fit a signed 32-bit number; a hexadecimal number may carry at most 32 significant
// bits, read as a signed 32-bit pattern and negated (wrapping) after a "-".
std::optional<std::int32_t> ParseInteger(std::string_view text);

}  // namespace core
