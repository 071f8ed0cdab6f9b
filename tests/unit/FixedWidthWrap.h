#pragma once
// A stand-in for the memo's control in tests of core/DisplayLines: it breaks a text line every
// `width` characters, remembers which text lines it was given, and numbers the display lines of a
// whole text the way the memo does, as the reference the tests compare with.
#include <string>
#include <string_view>
#include <vector>

#include "core/DisplayLines.h"

namespace testsupport {

class FixedWidthWrap : public core::LineWrap {
public:
    explicit FixedWidthWrap(std::size_t width) : width_(width) {}

    int Wrap(std::string_view textLine) override {
        wrapped.emplace_back(textLine);
        lines_.clear();
        for (std::size_t at = 0; at == 0 || at < textLine.size(); at += width_)
            lines_.emplace_back(textLine.substr(at, width_));
        return static_cast<int>(lines_.size());
    }
    std::string DisplayLine(int index) override { return lines_.at(static_cast<std::size_t>(index)); }

    std::vector<std::string> wrapped;  // every text line it was given, in order

private:
    std::size_t width_;
    std::vector<std::string> lines_;
};

// Every display line of a text with CR LF breaks, numbered over the whole text.
inline std::vector<std::string> AllDisplayLines(std::string_view text, std::size_t width) {
    std::vector<std::string> all;
    FixedWidthWrap wrap(width);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\r\n", start);
        const int count = wrap.Wrap(text.substr(start, end == std::string_view::npos ? end : end - start));
        for (int i = 0; i < count; ++i) all.push_back(wrap.DisplayLine(i));
        if (end == std::string_view::npos) return all;
        start = end + 2;
    }
}

// What reading those display lines one by one finds: the first from line 1 on holding `needle`.
inline const std::string* FirstLaterHolding(const std::vector<std::string>& lines, std::string_view needle) {
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return &lines[i];
    return nullptr;
}

}  // namespace testsupport
