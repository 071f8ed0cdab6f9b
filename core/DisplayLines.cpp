#include "core/DisplayLines.h"

namespace core {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

// The text line starting at `start`, and where the next one starts (npos after the last).
struct TextLine {
    std::string_view text;
    std::size_t next;
};

TextLine TextLineAt(std::string_view text, std::size_t start) {
    const std::size_t end = text.find(kLineBreak, start);
    if (end == std::string_view::npos) return {text.substr(start), std::string_view::npos};
    return {text.substr(start, end - start), end + kLineBreak.size()};
}

std::optional<std::string> DisplayLineHolding(std::string_view textLine, int firstIndex, std::string_view needle,
                                              LineWrap& wrap) {
    const int count = wrap.Wrap(textLine);
    for (int index = firstIndex; index < count; ++index) {
        std::string line = wrap.DisplayLine(index);
        if (line.find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}

}  // namespace

std::string FirstDisplayLine(std::string_view text, LineWrap& wrap) {
    wrap.Wrap(TextLineAt(text, 0).text);
    return wrap.DisplayLine(0);
}

std::optional<std::string> LaterDisplayLineHolding(std::string_view text, std::string_view needle, LineWrap& wrap) {
    const TextLine first = TextLineAt(text, 0);
    // Display line 0 is not searched, but the first text line's later display lines are.
    if (first.text.find(needle) != std::string_view::npos)
        if (auto found = DisplayLineHolding(first.text, 1, needle, wrap)) return found;
    // The later text lines holding the needle, found by searching the text itself for it.
    std::size_t at = first.next == std::string_view::npos ? first.next : text.find(needle, first.next);
    while (at != std::string_view::npos) {
        const TextLine line = TextLineAt(text, text.rfind(kLineBreak, at) + kLineBreak.size());
        if (auto found = DisplayLineHolding(line.text, 0, needle, wrap)) return found;
        at = line.next == std::string_view::npos ? line.next : text.find(needle, line.next);
    }
    return std::nullopt;
}

}  // namespace core
