#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The platform's integer conversion: raises EConvertError for any text that is not a whole number.
std::int32_t StrToInt(const std::string& text);

}  // namespace platform
