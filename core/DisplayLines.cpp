#include "core/DisplayLines.h"

#include "core/LineBreaks.h"

namespace core {
namespace {

std::optional<std::string> DisplayLineHolding(std::string_view textLine, int firstIndex, std::string_view needle,
                                              LineWrap& wrap, std::size_t pieceSize) {
    DisplayLineReader reader(textLine, wrap, pieceSize);
    for (int index = 0; auto line = reader.Next(); ++index)
        if (index >= firstIndex && line->find(needle) != std::string::npos) return line;
    return std::nullopt;
}

}  // namespace

DisplayLineReader::DisplayLineReader(std::string_view textLine, LineWrap& wrap, std::size_t pieceSize)
    : rest_(textLine), wrap_(wrap), pieceSize_(pieceSize > 0 ? pieceSize : 1) {}

void DisplayLineReader::WrapNextPiece() {
    rest_.remove_prefix(nextStart_);
    index_ = 0;
    // A piece that makes a single display line does not show where that line ends in the whole
    // line, so it grows until it makes two or holds the rest of the line.
    for (std::size_t size = pieceSize_;; size = size <= rest_.size() / 2 ? size * 2 : rest_.size()) {
        const int count = wrap_.Wrap(rest_.substr(0, size));
        if (size >= rest_.size()) {
            usable_ = count;
            lastPiece_ = true;
            return;
        }
        if (count >= 2) {
            nextStart_ = wrap_.DisplayLineStart(count - 1);
            // A start the piece does not hold would repeat or skip text; such a piece is no guide.
            if (nextStart_ > 0 && nextStart_ <= size) {
                usable_ = count - 1;
                return;
            }
        }
    }
}

std::optional<std::string> DisplayLineReader::Next() {
    if (index_ == usable_ && !lastPiece_) WrapNextPiece();
    if (index_ == usable_) return std::nullopt;
    return wrap_.DisplayLine(index_++);
}

std::string FirstDisplayLine(std::string_view text, LineWrap& wrap, std::size_t pieceSize) {
    return DisplayLineReader(TextLineAt(text, 0).text, wrap, pieceSize).Next().value_or(std::string());
}

std::optional<std::string> LaterDisplayLineHolding(std::string_view text, std::string_view needle, LineWrap& wrap,
                                                   std::size_t pieceSize) {
    const TextLine first = TextLineAt(text, 0);
    // Display line 0 is not searched, but the first text line's later display lines are.
    if (first.text.find(needle) != std::string_view::npos)
        if (auto found = DisplayLineHolding(first.text, 1, needle, wrap, pieceSize)) return found;
    // The later text lines holding the needle, found by searching the text itself for it.
    std::size_t at = first.next == std::string_view::npos ? first.next : text.find(needle, first.next);
    while (at != std::string_view::npos) {
        // The text line holding it starts after the break before it (rfind's npos + 1 is 0).
        const TextLine line = TextLineAt(text, text.rfind('\n', at) + 1);
        if (auto found = DisplayLineHolding(line.text, 0, needle, wrap, pieceSize)) return found;
        at = line.next == std::string_view::npos ? line.next : text.find(needle, line.next);
    }
    return std::nullopt;
}

}  // namespace core
