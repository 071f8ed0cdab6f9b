// Buffer text from arbitrary file bytes: only CR LF breaks, no NUL, and loading the result again
// changes nothing.
#include "core/LineBreaks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::string WithoutBreakBytes(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

void CheckOnlyCrLfBreaks(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        Require(text[i] != '\0');
        if (text[i] == '\r') Require(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n') Require(i > 0 && text[i - 1] == '\r');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string text = core::BufferTextFromFile(file);

    CheckOnlyCrLfBreaks(text);
    Require(core::BufferTextFromFile(text) == text);
    // Only breaks are rewritten: every other byte before the NUL survives, in order.
    Require(WithoutBreakBytes(text) == WithoutBreakBytes(file.substr(0, file.find('\0'))));

    const std::string added = core::AppendBufferLine(text, "seta com_hunkmegs \"64\"");
    CheckOnlyCrLfBreaks(added);
    Require(added.compare(0, text.size(), text) == 0);
    return 0;
}
