#pragma once
// A stand-in for the memo's control in tests of core/DisplayLines: it breaks a text every `width`
// characters (or, with words on, after the last blank that fits, as a greedy word wrap does),
// remembers which texts it was given, and numbers the display lines of a whole text the way the
// memo does, as the reference the tests compare with.
#include <string>
#include <string_view>
#include <vector>

#include "core/DisplayLines.h"
#include "core/LineBreaks.h"

namespace testsupport {

class FixedWidthWrap : public core::LineWrap {
public:
    explicit FixedWidthWrap(std::size_t width, bool words = false) : width_(width), words_(words) {}

    int Wrap(std::string_view text) override {
        wrapped.emplace_back(text);
        wrappedAt.push_back(text.data());
        lines_.clear();
        starts_.clear();
        for (std::size_t at = 0; at == 0 || at < text.size();) {
            std::size_t length = width_;
            if (words_ && at + width_ < text.size() && text[at + width_] != ' ') {
                const std::size_t blank = text.substr(at, width_).rfind(' ');
                if (blank != std::string_view::npos) length = blank + 1;
            }
            starts_.push_back(at);
            lines_.emplace_back(text.substr(at, length));
            at += length;
        }
        return static_cast<int>(lines_.size());
    }
    std::string DisplayLine(int index) override { return lines_.at(static_cast<std::size_t>(index)); }
    std::size_t DisplayLineStart(int index) override { return starts_.at(static_cast<std::size_t>(index)); }

    std::vector<std::string> wrapped;       // every text it was given, in order
    std::vector<const char*> wrappedAt;     // and where each one was taken from

private:
    std::size_t width_;
    bool words_;
    std::vector<std::string> lines_;
    std::vector<std::size_t> starts_;
};

// Every display line of a text with CR LF breaks, numbered over the whole text, each text line
// given to the stand-in whole.
inline std::vector<std::string> AllDisplayLines(std::string_view text, std::size_t width, bool words = false) {
    std::vector<std::string> all;
    FixedWidthWrap wrap(width, words);
    for (std::size_t start = 0; start != std::string_view::npos;) {
        const core::TextLine line = core::TextLineAt(text, start);
        const int count = wrap.Wrap(line.text);
        for (int i = 0; i < count; ++i) all.push_back(wrap.DisplayLine(i));
        start = line.next;
    }
    return all;
}

// What reading those display lines one by one finds: the first from line 1 on holding `needle`.
inline const std::string* FirstLaterHolding(const std::vector<std::string>& lines, std::string_view needle) {
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return &lines[i];
    return nullptr;
}

}  // namespace testsupport
