#include "core/SettingValue.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace {

struct FindCase {
    std::string line;
    std::size_t expected;
};

std::ostream& operator<<(std::ostream& os, const FindCase& c) {
    return os << '"' << testsupport::Printable(c.line) << "\" -> " << c.expected;
}

class FindQuotedNameTest : public testing::TestWithParam<FindCase> {};

// The one-based position of the leftmost exact match, 0 for none.
TEST_P(FindQuotedNameTest, LeftmostExactMatch) {
    EXPECT_EQ(core::FindQuotedName(GetParam().line, core::kQuotedHunkmegs), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, FindQuotedNameTest, testing::Values(
    FindCase{"\"com_hunkmegs\" is:\"48\"", 1},
    FindCase{"  \"com_hunkmegs\" is:\"48\"", 3},
    FindCase{"x\"com_hunkmegs\"\"com_hunkmegs\"", 2},
    FindCase{"", 0},
    FindCase{"com_hunkmegs is 48", 0},
    FindCase{"\"COM_HUNKMEGS\" is:\"48\"", 0},
    FindCase{"\"com_hunkmegs \" is:\"48\"", 0},
    FindCase{"\"com_hunkmeg\"", 0},
    FindCase{"\"com_hunkmegs", 0},
    FindCase{"\"com_hunkmegs\"", 1},
    FindCase{"\xF6\"com_hunkmegs\"", 2}),
    testsupport::NamedBy(&FindCase::line));

struct ValueCase {
    std::string line;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const ValueCase& c) {
    return os << '"' << testsupport::Printable(c.line) << "\" -> \"" << testsupport::Printable(c.expected) << '"';
}

class ValueTextTest : public testing::TestWithParam<ValueCase> {};

// The value runs from five characters after the name up to the next quote. Runs the two steps
// as the launcher does: find the name, then cut the value after it.
TEST_P(ValueTextTest, FiveAfterNameToQuote) {
    const std::string& line = GetParam().line;
    const std::size_t p = core::FindQuotedName(line, core::kQuotedHunkmegs);
    ASSERT_NE(p, 0u) << "every case holds the quoted name";
    EXPECT_EQ(core::ValueText(line, p), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, ValueTextTest, testing::Values(
    ValueCase{"\"com_hunkmegs\" is:\"48\" default:\"56^7\"", "48"},
    ValueCase{"\"com_hunkmegs\"12345" "48\"", "48"},
    ValueCase{"abc \"com_hunkmegs\" is:\"48\"", "48"},
    ValueCase{"\"com_hunkmegs\" is:\"56^7\" default:\"56^7\"", "56^7"},
    ValueCase{"\"com_hunkmegs\" is:\" 48 \"", " 48 "},
    ValueCase{"\"com_hunkmegs\" is:\"\t48\"", "\t48"},
    // The five characters are skipped whatever they are, quotes included.
    ValueCase{"\"com_hunkmegs\"\"\"\"\"\"48\"", "48"},
    // No closing quote.
    ValueCase{"\"com_hunkmegs\" is:\"48", ""},
    // Quote right where the value should begin.
    ValueCase{"\"com_hunkmegs\" is:\"\"", ""},
    ValueCase{"\"com_hunkmegs\" is:\"\"48\"", ""},
    // Line too short: nothing, or exactly nothing, left after the 18 + p characters.
    ValueCase{"\"com_hunkmegs\"", ""},
    ValueCase{"\"com_hunkmegs\" is:", ""},
    ValueCase{"\"com_hunkmegs\" is:\"", ""},
    ValueCase{"\"com_hunkmegs\" is:\"4", ""},
    ValueCase{"\"com_hunkmegs\" is:\"4\"", "4"},
    ValueCase{"\"com_hunkmegs\" is:\"48\x80\"", "48\x80"}),
    testsupport::NamedBy(&ValueCase::line));

TEST(ValueTextTest, PositionBeyondLineGivesEmptyText) {
    EXPECT_EQ(core::ValueText("short", 1000), "");
    EXPECT_EQ(core::ValueText("short", static_cast<std::size_t>(-1)), "");
}

}  // namespace
