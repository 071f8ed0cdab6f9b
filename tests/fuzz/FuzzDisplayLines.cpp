// The display lines the launcher reads, found from the text lines that can decide and given to the
// wrap a piece at a time, are the ones that numbering every display line of the whole text (each
// text line wrapped whole) and reading them in turn finds, for any text, any needle, any wrap
// width, fixed-width or word wrap, and any piece size; only the first text line and text lines
// holding the needle are ever wrapped, and never a piece beyond what finding a display line's end
// needs.
//
// Input: byte 0 picks the width (1 to 24) and, by its top bit, word wrap; byte 1 the needle's
// length (1 to 4); byte 2 the piece size (1 to 64); the next bytes are the needle (a break byte in
// it becomes 'x'); the rest is file bytes, made buffer text first.
#include "core/DisplayLines.h"
#include "core/LineBreaks.h"
#include "tests/unit/FixedWidthWrap.h"

#include <algorithm>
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
    if (input.size() < 3) return 0;
    const std::size_t width = static_cast<std::uint8_t>(input[0]) % 24 + 1;
    const bool words = (static_cast<std::uint8_t>(input[0]) & 0x80) != 0;
    const std::size_t needleLength = static_cast<std::uint8_t>(input[1]) % 4 + 1;
    const std::size_t pieceSize = static_cast<std::uint8_t>(input[2]) % 64 + 1;
    input.remove_prefix(3);
    if (input.size() < needleLength) return 0;
    std::string needle(input.substr(0, needleLength));
    for (char& c : needle)
        if (c == '\r' || c == '\n') c = 'x';
    const std::string text = core::BufferTextFromFile(input.substr(needleLength));

    testsupport::FixedWidthWrap wrap(width, words);
    const std::string first = core::FirstDisplayLine(text, wrap, pieceSize);
    const std::optional<std::string> later = core::LaterDisplayLineHolding(text, needle, wrap, pieceSize);

    const auto all = testsupport::AllDisplayLines(text, width, words);
    Require(first == all.front());
    const std::string* scanned = testsupport::FirstLaterHolding(all, needle);
    Require(later.has_value() == (scanned != nullptr));
    Require(!later || *later == *scanned);
    // Wrapped: pieces of the first text line, then only pieces of text lines holding the needle,
    // each no larger than the piece size or twice a display line.
    for (std::size_t i = 0; i < wrap.wrapped.size(); ++i) {
        Require(wrap.wrapped[i].size() <= std::max(pieceSize, 2 * width));
        const auto at = static_cast<std::size_t>(wrap.wrappedAt[i] - text.data());
        core::TextLine line = core::TextLineAt(text, 0);
        if (line.next == std::string::npos || at < line.next) continue;  // the first text line
        while (line.next != std::string::npos && at >= line.next) line = core::TextLineAt(text, line.next);
        Require(line.text.find(needle) != std::string_view::npos);
    }
    return 0;
}
