#pragma once

#include <string>
#include <string_view>

namespace core {

// What a loaded file becomes as buffer text: only the bytes before the first NUL byte count; a
// CR LF pair stays; a lone LF becomes CR LF; a lone CR becomes CR LF (so LF CR gives two breaks,
// CR CR LF gives two, LF LF two).
std::string BufferTextFromFile(std::string_view fileBytes);

// A text line of a buffer text (CR LF breaks only) and where the next one starts: npos after the
// last. The text after the last break is a text line too, empty when the text ends with a break.
struct TextLine {
    std::string_view text;
    std::size_t next;
};
TextLine TextLineAt(std::string_view bufferText, std::size_t start);

// The buffer's "add a line" at its very end: after an empty text or one ending in CR LF the line
// is followed by CR LF; otherwise CR LF goes before the line and the text then ends without a
// break. `bufferText` is expected to hold CR LF breaks only, as BufferTextFromFile gives them.
std::string AppendBufferLine(std::string_view bufferText, std::string_view line);

}  // namespace core
