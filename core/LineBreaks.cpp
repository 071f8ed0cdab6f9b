#include "core/LineBreaks.h"

namespace core {

std::string BufferTextFromFile(std::string_view fileBytes) {
    // Cutting first is the same as cutting after the conversion: a NUL is never half of a break.
    const std::string_view text = fileBytes.substr(0, fileBytes.find('\0'));
    constexpr auto npos = std::string_view::npos;

    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // The text is copied a run at a time between breaks; the next CR and the next LF are each
    // looked up again only once passed, so a dump without any CR is not searched over and over.
    std::size_t cr = text.find('\r');
    std::size_t lf = text.find('\n');
    for (std::size_t at = 0;;) {
        const std::size_t lineBreak = cr < lf ? cr : lf;
        if (lineBreak == npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, lineBreak - at));
        out.append("\r\n");
        at = lineBreak + 1;
        if (lineBreak == cr && at == lf) ++at;  // CR LF is one break
        if (cr < at) cr = text.find('\r', at);
        if (lf < at) lf = text.find('\n', at);
    }
}

namespace {
constexpr std::string_view kBreak = "\r\n";
}

TextLine TextLineAt(std::string_view bufferText, std::size_t start) {
    const std::size_t end = bufferText.find(kBreak, start);
    if (end == std::string_view::npos) return {bufferText.substr(start), std::string_view::npos};
    return {bufferText.substr(start, end - start), end + kBreak.size()};
}

std::string AppendBufferLine(std::string_view bufferText, std::string_view line) {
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
