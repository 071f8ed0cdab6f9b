#include "core/DisplayLines.h"

#include <gtest/gtest.h>

#include "Printable.h"
#include "tests/unit/FixedWidthWrap.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kName = "\"com_hunkmegs\"";

using testsupport::FixedWidthWrap;

struct Case {
    const char* name;
    std::string text;
    std::string first;                  // display line 0
    std::optional<std::string> later;   // first display line from 1 on holding the name
    std::vector<std::string> wrapped;   // the text lines the control is given, in order
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name << ": " << testsupport::Printable(c.text); }

class DisplayLinesTest : public testing::TestWithParam<Case> {};

constexpr std::size_t kWidth = 20;

TEST_P(DisplayLinesTest, SameAsWholeText) {
    const Case& c = GetParam();
    FixedWidthWrap wrap(kWidth);
    EXPECT_EQ(core::FirstDisplayLine(c.text, wrap), c.first);
    EXPECT_EQ(core::LaterDisplayLineHolding(c.text, kName, wrap), c.later);
    EXPECT_EQ(wrap.wrapped, c.wrapped);

    // The same as numbering every display line of the whole text and reading them in turn.
    const std::vector<std::string> all = testsupport::AllDisplayLines(c.text, kWidth);
    EXPECT_EQ(all.front(), c.first);
    const std::string* scanned = testsupport::FirstLaterHolding(all, kName);
    EXPECT_EQ(scanned ? std::optional<std::string>(*scanned) : std::nullopt, c.later);
}

const std::string kVersion = "ST:V HM  1.20";           // 13 characters: fits one display line
const std::string kSetting = "\"com_hunkmegs\" is:\"32\"";  // 22 characters: wraps after 20

INSTANTIATE_TEST_SUITE_P(Cases, DisplayLinesTest, testing::Values(
    Case{"empty text", "", "", std::nullopt, {""}},
    Case{"one line, no name", kVersion, kVersion, std::nullopt, {kVersion}},
    Case{"name on a later text line", kVersion + "\r\nabc\r\n\"com_hunkmegs\"=1\r\n",
         kVersion, "\"com_hunkmegs\"=1", {kVersion, "\"com_hunkmegs\"=1"}},
    Case{"first line wraps", "ST:V HM  1.20 win-x86 Dec\r\nx", "ST:V HM  1.20 win-x8", std::nullopt,
         {"ST:V HM  1.20 win-x86 Dec"}},
    Case{"name on display line 0 only", "\"com_hunkmegs\"=1\r\nx", "\"com_hunkmegs\"=1", std::nullopt,
         {"\"com_hunkmegs\"=1", "\"com_hunkmegs\"=1"}},
    Case{"name on the second display line of the first text line",
         kVersion + "       \"com_hunkmegs\"=1\r\n\"com_hunkmegs\"=2", "ST:V HM  1.20       ",
         "\"com_hunkmegs\"=1", {kVersion + "       \"com_hunkmegs\"=1", kVersion + "       \"com_hunkmegs\"=1"}},
    Case{"name split by the wrap, then a whole one",
         kVersion + "\r\nabcdefghijklm\"com_hunkmegs\"xxxxxxxxxxxxx\"com_hunkmegs\"=3", kVersion, "\"com_hunkmegs\"=3",
         {kVersion, "abcdefghijklm\"com_hunkmegs\"xxxxxxxxxxxxx\"com_hunkmegs\"=3"}},
    Case{"name split on one text line, whole on the next",
         kVersion + "\r\nabcdefghijklm\"com_hunkmegs\"\r\nno\r\n\"com_hunkmegs\"=4", kVersion, "\"com_hunkmegs\"=4",
         {kVersion, "abcdefghijklm\"com_hunkmegs\"", "\"com_hunkmegs\"=4"}},
    Case{"several occurrences: the first counts", kVersion + "\r\n\"com_hunkmegs\"=5\r\n\"com_hunkmegs\"=6",
         kVersion, "\"com_hunkmegs\"=5", {kVersion, "\"com_hunkmegs\"=5"}},
    Case{"setting line wraps after the name", kVersion + "\r\n" + kSetting, kVersion, "\"com_hunkmegs\" is:\"3",
         {kVersion, kSetting}},
    Case{"empty first text line", "\r\n\"com_hunkmegs\"=7", "", "\"com_hunkmegs\"=7", {"", "\"com_hunkmegs\"=7"}},
    Case{"text ends with a break", kVersion + "\r\n", kVersion, std::nullopt, {kVersion}}),
    testsupport::NamedBy(&Case::name));

// A long text line given to the control a piece at a time gives the display lines of the whole
// line, whatever the piece size, the wrap (fixed width or greedy word wrap) and the line's shape.
struct LongLine {
    const char* name;
    std::string line;
};

std::ostream& operator<<(std::ostream& os, const LongLine& c) { return os << c.name; }

std::string Words(std::size_t count) {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) line += std::string(1 + (i * 7) % 13, static_cast<char>('a' + i % 26)) + ' ';
    return line;
}

class PiecewiseTest : public testing::TestWithParam<LongLine> {};

TEST_P(PiecewiseTest, SameAsTheWholeLine) {
    const std::string& line = GetParam().line;
    for (const bool words : {false, true}) {
        const std::vector<std::string> whole = testsupport::AllDisplayLines(line, kWidth, words);
        for (const std::size_t pieceSize : {1u, 7u, 20u, 33u, 64u, 1000u}) {
            SCOPED_TRACE(testing::Message() << (words ? "word wrap" : "fixed width") << ", pieces of " << pieceSize);
            FixedWidthWrap wrap(kWidth, words);
            core::DisplayLineReader reader(line, wrap, pieceSize);
            std::vector<std::string> read;
            while (auto next = reader.Next()) read.push_back(*next);
            EXPECT_EQ(read, whole);
            EXPECT_FALSE(reader.Next());
            // No piece is larger than needed to find the end of its first display line.
            for (const std::string& piece : wrap.wrapped) EXPECT_LE(piece.size(), std::max(pieceSize, 2 * kWidth));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, PiecewiseTest, testing::Values(
    LongLine{"no blank", std::string(997, 'x')},
    LongLine{"words", Words(120)},
    LongLine{"blanks only", std::string(301, ' ')},
    LongLine{"words longer than a display line", "ab " + std::string(57, 'W') + " cd " + std::string(41, 'V') + " e"},
    LongLine{"empty", ""},
    LongLine{"exactly two display lines", std::string(2 * kWidth, 'y')}),
    testsupport::NamedBy(&LongLine::name));

TEST(PiecewiseTest, FirstDisplayLineNeedsOnlyTheFirstPiece) {
    FixedWidthWrap wrap(kWidth, true);
    const std::string text = "ST:V HM  1.20 " + Words(5000) + "\r\n\"com_hunkmegs\"=1";
    EXPECT_EQ(core::FirstDisplayLine(text, wrap, 64), testsupport::AllDisplayLines(text, kWidth, true).front());
    ASSERT_EQ(wrap.wrapped.size(), 1u);
    EXPECT_EQ(wrap.wrapped.front().size(), 64u);
}

TEST(PiecewiseTest, NameStraddlingAPieceBoundaryIsFound) {
    // The name crosses each piece boundary in turn; the piece after it starts at the display line
    // that holds the name, so the whole text's reading is found every time.
    for (std::size_t before = 50; before < 70; ++before) {
        const std::string text = "x\r\n" + std::string(before, 'a') + " \"com_hunkmegs\"=9 " + Words(40);
        const auto whole = testsupport::AllDisplayLines(text, kWidth, true);
        const std::string* expected = testsupport::FirstLaterHolding(whole, kName);
        ASSERT_NE(expected, nullptr);
        FixedWidthWrap wrap(kWidth, true);
        EXPECT_EQ(core::LaterDisplayLineHolding(text, kName, wrap, 64), std::optional<std::string>(*expected))
            << before;
    }
}

}  // namespace
