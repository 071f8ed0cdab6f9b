// The merged configuration holds the setting exactly once as a line, keeps every other line in
// order, and merging it again changes nothing.
#include "core/ConfigMerge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Line contents without their breaks, split at LF with a CR before it counted as break.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view existing(reinterpret_cast<const char*>(data), size);
    const std::string merged = core::MergeHunkmegs(existing);

    std::vector<std::string_view> kept;
    for (std::string_view line : Lines(existing)) {
        if (!core::SetsHunkmegs(line)) kept.push_back(line);
    }

    const std::string setting = core::HunkmegsLine();
    std::size_t settingLines = 0;
    std::vector<std::string_view> others;
    for (std::string_view line : Lines(merged)) {
        if (line == setting) {
            ++settingLines;
        } else {
            Require(!core::SetsHunkmegs(line));
            others.push_back(line);
        }
    }
    Require(settingLines == 1);
    Require(others == kept);
    Require(core::MergeHunkmegs(std::string_view(merged)) == merged);
    return 0;
}
