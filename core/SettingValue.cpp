#include "core/SettingValue.h"

namespace core {

std::size_t FindQuotedName(std::string_view line, std::string_view quoted) {
    const std::size_t at = line.find(quoted);
    return at == std::string_view::npos ? 0 : at + 1;
}

namespace {

// The game prints the setting as "name" is:"value" ...: the value's first character stands five
// characters after the quoted name, wherever the name stands.
constexpr std::size_t kBetweenNameAndValue = 5;
// With p counted from 1, p + 18 characters are the p - 1 before the name, the name and the five
// after it.
constexpr std::size_t kSkippedAfterPosition = 18;
static_assert(kSkippedAfterPosition + 1 == kQuotedHunkmegs.size() + kBetweenNameAndValue,
              "18 skips the 14 characters of the quoted name and the 5 after it");
static_assert(kQuotedHunkmegs.front() == '"' && kQuotedHunkmegs.back() == '"',
              "the name is looked for with its double quotes");

}  // namespace

std::string ValueText(std::string_view line, std::size_t p) {
    if (p > line.size() || line.size() - p <= kSkippedAfterPosition) return {};
    const std::string_view rest = line.substr(p + kSkippedAfterPosition);
    const std::size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return {};
    return std::string(rest.substr(0, quote));
}

}  // namespace core
