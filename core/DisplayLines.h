#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// How the memo's control breaks one text line (one without a line break) into display lines at
// its width and font. Wrap gives it the line and returns how many display lines it makes (at
// least one, an empty line being one); DisplayLine(i) is then the text of display line i of it.
class LineWrap {
public:
    virtual ~LineWrap() = default;
    virtual int Wrap(std::string_view textLine) = 0;
    virtual std::string DisplayLine(int index) = 0;
};

// The memo numbers its display lines over the whole text (CR LF breaks), but a display line never
// crosses a line break and each text line is wrapped on its own. So what the launcher reads from
// the display lines needs only the text lines that can decide it, and the cost does not grow with
// the rest of the text.

// Display line 0: the first display line of the first text line.
std::string FirstDisplayLine(std::string_view text, LineWrap& wrap);

// The first display line from display line 1 on that holds `needle` whole: the later display
// lines of the first text line, then those of each later text line holding the needle, in order.
// A needle that the wrap splits is in no display line, so the search goes on past it.
std::optional<std::string> LaterDisplayLineHolding(std::string_view text, std::string_view needle, LineWrap& wrap);

}  // namespace core
