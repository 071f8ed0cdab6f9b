#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// How the memo's control breaks text into display lines at its width and font. Wrap gives it a
// text without line breaks and returns how many display lines it makes (at least one, an empty
// text being one); DisplayLine(i) is then the text of display line i of it, and
// DisplayLineStart(i) where that line starts in the text given.
class LineWrap {
public:
    virtual ~LineWrap() = default;
    virtual int Wrap(std::string_view text) = 0;
    virtual std::string DisplayLine(int index) = 0;
    virtual std::size_t DisplayLineStart(int index) = 0;
};

// How much of a long text line the control is given at a time. The memo's control may format one
// paragraph in time that grows with the square of its length (Wine's does), while pieces cost it
// time in step with the line. Of the sizes measured under Wine with the launcher's memo on a 1 MB
// line (bench/edit_probe.cpp), 2 KB was among the fastest both with a processor kept awake and with
// idle ones; smaller pieces make many more round trips to the Wine server. The figures, with their
// dates and machines: bench/results.md, "How to read these numbers".
constexpr std::size_t kWrapPieceSize = 2048;

// The display lines of one text line, in order, with the control given one piece at a time. A line
// that fits in one piece is given whole, so its display lines are the control's own. A longer one
// is read on the premise of a wrap where a display line's end depends only on the text from its
// start on, as a break after the last blank that fits does: then a piece that starts at a
// display-line start breaks exactly as the whole line does, up to its own last display line, which
// the cut may have shortened, and the next piece starts where that one does. Wine's control does
// not always wrap so: near tabs, or words of uneven width, it may end a display line a word earlier
// depending on text far beyond it, and there the lines read here can differ from those of the
// control holding the whole line (tests/e2e/test_memo_lines.py says where).
class DisplayLineReader {
public:
    DisplayLineReader(std::string_view textLine, LineWrap& wrap, std::size_t pieceSize = kWrapPieceSize);
    // The next display line; nullopt after the last.
    std::optional<std::string> Next();

private:
    void WrapNextPiece();

    std::string_view rest_;  // the text line from the start of the piece in the control
    LineWrap& wrap_;
    std::size_t pieceSize_;
    std::size_t nextStart_ = 0;  // where in rest_ the next piece starts
    int index_ = 0;              // the next display line of the piece to give
    int usable_ = 0;             // how many display lines of the piece are the whole line's
    bool lastPiece_ = false;     // the piece in the control ends where the line does
};

// The memo numbers its display lines over the whole text (CR LF breaks), but a display line never
// crosses a line break and each text line is wrapped on its own. So what the launcher reads from
// the display lines needs only the text lines that can decide it, and the cost does not grow with
// the rest of the text.

// Display line 0: the first display line of the first text line.
std::string FirstDisplayLine(std::string_view text, LineWrap& wrap, std::size_t pieceSize = kWrapPieceSize);

// The first display line from display line 1 on that holds `needle` whole: the later display
// lines of the first text line, then those of each later text line holding the needle, in order.
// A needle that the wrap splits is in no display line, so the search goes on past it.
std::optional<std::string> LaterDisplayLineHolding(std::string_view text, std::string_view needle, LineWrap& wrap,
                                                   std::size_t pieceSize = kWrapPieceSize);

}  // namespace core
