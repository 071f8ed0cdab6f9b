// The display lines the launcher reads, found from the text lines that can decide, are the ones
// that numbering every display line of the whole text and reading them in turn finds, for any
// text, any needle and any wrap width; and only the first text line and text lines holding the
// needle are ever wrapped.
//
// Input: byte 0 picks the width (1 to 24), byte 1 the needle's length (1 to 4), the next bytes are
// the needle (a break byte in it becomes 'x'); the rest is file bytes, made buffer text first.
#include "core/DisplayLines.h"
#include "core/LineBreaks.h"
#include "tests/unit/FixedWidthWrap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 2) return 0;
    const std::size_t width = static_cast<std::uint8_t>(input[0]) % 24 + 1;
    const std::size_t needleLength = static_cast<std::uint8_t>(input[1]) % 4 + 1;
    input.remove_prefix(2);
    if (input.size() < needleLength) return 0;
    std::string needle(input.substr(0, needleLength));
    for (char& c : needle)
        if (c == '\r' || c == '\n') c = 'x';
    const std::string text = core::BufferTextFromFile(input.substr(needleLength));

    testsupport::FixedWidthWrap wrap(width);
    const std::string first = core::FirstDisplayLine(text, wrap);
    const std::optional<std::string> later = core::LaterDisplayLineHolding(text, needle, wrap);

    const auto all = testsupport::AllDisplayLines(text, width);
    Require(first == all.front());
    const std::string* scanned = testsupport::FirstLaterHolding(all, needle);
    Require(later.has_value() == (scanned != nullptr));
    Require(!later || *later == *scanned);
    // Wrapped: the first text line (twice when it holds the needle), then only lines holding it.
    for (std::size_t i = 1; i < wrap.wrapped.size(); ++i)
        Require(wrap.wrapped[i].find(needle) != std::string::npos);
    return 0;
}
