#include "core/DisplayLines.h"

#include <gtest/gtest.h>

#include "Printable.h"
#include "tests/unit/FixedWidthWrap.h"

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

}  // namespace
