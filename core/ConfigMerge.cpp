#include "core/ConfigMerge.h"

#include <cstddef>

namespace core {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Consumes `word` (lower case) at `pos`, ignoring ASCII case.
bool ConsumeWord(std::string_view line, std::size_t& pos, std::string_view word) {
    if (line.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (Lower(line[pos + k]) != word[k]) return false;
    }
    pos += word.size();
    return true;
}

std::size_t SkipBlanks(std::string_view line, std::size_t pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    return pos;
}

struct Line {
    std::string_view content;  // without its break
    std::string_view lineBreak;  // "\r\n", "\n" or "" for a last line without one
};

// Splits at LF. A text ending in a break has no empty line after it.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            visit(Line{text.substr(start), {}});
            return;
        }
        std::size_t contentEnd = lf;
        if (contentEnd > start && text[contentEnd - 1] == '\r') --contentEnd;
        visit(Line{text.substr(start, contentEnd - start), text.substr(contentEnd, lf + 1 - contentEnd)});
        start = lf + 1;
    }
}

}  // namespace

std::string HunkmegsLine() {
    // Byte for byte the line the launcher has always written; only the number follows the constant.
    return "seta com_hunkmegs \"" + std::to_string(kMinimumHunkmegs) + "\"";
}

bool SetsHunkmegs(std::string_view line) {
    std::size_t pos = SkipBlanks(line, 0);

    // "seta" must be tried first: "set" is its prefix.
    if (!ConsumeWord(line, pos, "seta") && !ConsumeWord(line, pos, "set")) return false;

    const std::size_t afterCommand = pos;
    pos = SkipBlanks(line, pos);
    if (pos == afterCommand) return false;

    const bool quoted = pos < line.size() && line[pos] == '"';
    if (quoted) ++pos;
    if (!ConsumeWord(line, pos, "com_hunkmegs")) return false;
    if (quoted) {
        if (pos == line.size() || line[pos] != '"') return false;
        ++pos;
    }
    return pos == line.size() || IsBlank(line[pos]) || line[pos] == '"';
}

std::string MergeHunkmegs(std::optional<std::string_view> existing) {
    const std::string setting = HunkmegsLine();
    std::string out;
    if (!existing) {
        out.append(setting);
        out.append("\r\n");
        return out;
    }

    const std::string_view text = *existing;
    out.reserve(text.size() + setting.size() + 4);
    bool replaced = false;
    ForEachLine(text, [&](const Line& line) {
        if (!SetsHunkmegs(line.content)) {
            out.append(line.content);
            out.append(line.lineBreak);
        } else if (!replaced) {
            // Replacing in place keeps the setting where the user had it.
            out.append(setting);
            out.append(line.lineBreak);
            replaced = true;
        }
    });
    if (replaced) return out;

    if (!text.empty() && text.back() != '\n') out.append("\r\n");
    out.append(setting);
    out.append("\r\n");
    return out;
}

}  // namespace core
