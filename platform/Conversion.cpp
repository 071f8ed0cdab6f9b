/*
 * Wraps core::ParseInteger so that text it yields no value for raises EConvertError instead.
 */
#include "platform/Conversion.h"

#include "core/IntConversion.h"
#include "platform/Errors.h"

namespace platform {

std::int32_t StrToInt(const std::string& text) {
    if (const auto value = core::ParseInteger(text)) return *value;
    throw ConvertError(text);
}

}  // namespace platform
