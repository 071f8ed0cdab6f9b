#include "core/LineBreaks.h"

namespace core {

std::string BufferTextFromFile(std::string_view fileBytes) {
    // Cutting first is the same as cutting after the conversion: a NUL is never half of a break.
    const std::string_view text = fileBytes.substr(0, fileBytes.find('\0'));

    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string AppendBufferLine(std::string_view bufferText, std::string_view line) {
    constexpr std::string_view kBreak = "\r\n";
    std::string out(bufferText);
    const bool endsWithBreak =
        bufferText.size() >= kBreak.size() && bufferText.substr(bufferText.size() - kBreak.size()) == kBreak;
    if (bufferText.empty() || endsWithBreak) {
        out.append(line);
        out.append(kBreak);
    } else {
        out.append(kBreak);
        out.append(line);
    }
    return out;
}

}  // namespace core
