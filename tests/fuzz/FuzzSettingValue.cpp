// Value extraction and integer conversion on arbitrary lines: no crash, and the extracted pieces
// keep their documented relation to the line; accepted numbers survive a decimal round trip.
#include "core/IntConversion.h"
#include "core/SettingValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckConversion(std::string_view text) {
    const auto value = core::ParseInteger(text);
    Require(core::ParseInteger(" " + std::string(text)) == value);
    Require(!core::ParseInteger(std::string(text) + " "));
    if (value) {
        Require(core::ParseInteger(std::to_string(*value)) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    CheckConversion(line);

    const std::size_t p = core::FindQuotedName(line, core::kQuotedHunkmegs);
    if (p == 0) {
        Require(line.find(core::kQuotedHunkmegs) == std::string_view::npos);
    } else {
        Require(line.substr(p - 1, core::kQuotedHunkmegs.size()) == core::kQuotedHunkmegs);
        Require(line.substr(0, p - 1 + core::kQuotedHunkmegs.size() - 1).find(core::kQuotedHunkmegs) ==
                std::string_view::npos);
    }

    // Any position, not only a found one: the cut must stay inside the line.
    for (std::size_t at : {p, std::size_t{0}, size, size / 2, static_cast<std::size_t>(-1)}) {
        const std::string value = core::ValueText(line, at);
        if (!value.empty()) {
            Require(value.find('"') == std::string::npos);
            Require(line.substr(at + 18, value.size() + 1) == value + "\"");
        }
        CheckConversion(value);
    }
    return 0;
}
