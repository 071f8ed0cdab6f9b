/*
 * Checks how a version is cut out of a program's first output line and how it is compared with a
 * required one. The cut is purely positional, and the comparison goes byte by byte as text, not by
 * numeric parts. The two steps are tested separately, so the gate cases pass version texts in
 * directly.
 */
#include "core/VersionText.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <ostream>
#include <string>

namespace {

struct TextCase {
    std::string firstLine;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << '"' << testsupport::Printable(c.firstLine) << "\" -> \"" << testsupport::Printable(c.expected) << '"';
}

class VersionTextTest : public testing::TestWithParam<TextCase> {};

// Positions count from one: "Standin v" fills the first nine, so the version starts at the tenth.
// A shorter line gives whatever is left, down to an empty text.
TEST_P(VersionTextTest, CharactersTenToThirteen) {
    EXPECT_EQ(core::VersionText(GetParam().firstLine), GetParam().expected);
}

// In the NUL case the literal is split because "\020" would be read as a single octal escape.
INSTANTIATE_TEST_SUITE_P(Lengths, VersionTextTest, testing::Values(
    TextCase{"", ""}, TextCase{"123456789", ""}, TextCase{"123456789A", "A"},
    TextCase{"123456789AB", "AB"}, TextCase{"123456789ABC", "ABC"},
    TextCase{"123456789ABCD", "ABCD"}, TextCase{"123456789ABCDEFGH", "ABCD"},
    TextCase{"Standin v1.20 win-x86 Jan  1 2000", "1.20"},
    TextCase{"Standin v1.1", "1.1"},
    TextCase{"Standin v\t1.1", "\t1.1"},
    TextCase{std::string("Standin v1\0" "20", 13), std::string("1\0" "20", 4)}),
    testsupport::NamedBy(&TextCase::firstLine));

struct OrderCase {
    std::string version;
    bool passes;
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c) {
    return os << '"' << testsupport::Printable(c.version) << "\" " << (c.passes ? "passes" : "fails");
}

class VersionGateTest : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionGateTest, ComparesAgainstOneTen) {
    EXPECT_EQ(core::IsVersionAtLeast(GetParam().version, "1.10"), GetParam().passes);
}

// The first differing byte decides: "1.2" passes because '2' is above '1', and "10.0" because '0'
// is above '.'. A text that is a proper prefix of "1.10", such as "1.1", sorts below it and fails.
INSTANTIATE_TEST_SUITE_P(Versions, VersionGateTest, testing::Values(
    OrderCase{"1.10", true}, OrderCase{"1.11", true}, OrderCase{"1.2", true},
    OrderCase{"1.2x", true}, OrderCase{"2.00", true}, OrderCase{"10.0", true},
    OrderCase{"1.100", true}, OrderCase{"1.1:", true},
    OrderCase{"1.09", false}, OrderCase{"1.0", false}, OrderCase{"0.99", false},
    OrderCase{"1,10", false}, OrderCase{"1.1 ", false}, OrderCase{"1.1", false},
    OrderCase{"", false}, OrderCase{"1", false}, OrderCase{"1.", false},
    OrderCase{"1.1/", false}, OrderCase{std::string("1.1\0", 4), false},
    // Bytes from 0x80 on sort after every ASCII byte.
    OrderCase{"\x80", true}, OrderCase{"\xFF", true}, OrderCase{"1.1\xE9", true},
    OrderCase{"1.\x81", true}, OrderCase{"\x7F", true}),
    testsupport::NamedBy(&OrderCase::version));

TEST(VersionOrderTest, EqualTextsAreAtLeastEachOther) {
    EXPECT_TRUE(core::IsVersionAtLeast("", ""));
    EXPECT_TRUE(core::IsVersionAtLeast("\xF6", "\xF6"));
}

// With signed chars 0x80 would be negative and sort below "a"; these pairs catch that.
TEST(VersionOrderTest, HighBytesCompareUnsignedInBothDirections) {
    EXPECT_FALSE(core::IsVersionAtLeast("a", "\x80"));
    EXPECT_TRUE(core::IsVersionAtLeast("\x80", "a"));
    EXPECT_FALSE(core::IsVersionAtLeast("\x80", "\x81"));
    // The first byte settles it, although the other text is longer.
    EXPECT_TRUE(core::IsVersionAtLeast("\xFF", "\xFE\xFF"));
}

}  // namespace
