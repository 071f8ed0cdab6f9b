#include "core/SettingValue.h"

namespace core {

std::size_t FindQuotedName(std::string_view line, std::string_view quoted) {
    const std::size_t at = line.find(quoted);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::string ValueText(std::string_view line, std::size_t p) {
    // The game prints the setting as "name" is:"value" ...: skipping the name and the five
    // characters after it lands on the value's first character, wherever the name stands.
    constexpr std::size_t kSkippedAfterPosition = 18;
    if (p > line.size() || line.size() - p <= kSkippedAfterPosition) return {};
    const std::string_view rest = line.substr(p + kSkippedAfterPosition);
    const std::size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return {};
    return std::string(rest.substr(0, quote));
}

}  // namespace core
