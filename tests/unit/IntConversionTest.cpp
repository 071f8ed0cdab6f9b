/*
 * Checks which texts core::ParseInteger turns into a 32-bit value and which it refuses. Each table
 * row becomes one Case, and the single TEST_P body compares the parser's result with the row's
 * expectation. The tables go from plain decimals through malformed input to the limits, where the
 * two notations differ: a decimal out of range is an error, while hex may fill all 32 bits.
 */
#include "core/IntConversion.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct Case {
    std::string text;
    // Empty means the text must be refused, which keeps an error distinct from a valid 0.
    std::optional<std::int32_t> expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    os << '"' << testsupport::Printable(c.text) << "\" -> ";
    if (c.expected) return os << *c.expected;
    return os << "error";
}

class ParseIntegerTest : public testing::TestWithParam<Case> {};

TEST_P(ParseIntegerTest, ValueOrError) {
    EXPECT_EQ(core::ParseInteger(GetParam().text), GetParam().expected);
}

constexpr std::optional<std::int32_t> kError = std::nullopt;

INSTANTIATE_TEST_SUITE_P(DecimalForms, ParseIntegerTest, testing::Values(
    Case{"48", 48}, Case{" 48", 48}, Case{"     48", 48}, Case{"-5", -5}, Case{"+7", 7},
    Case{"007", 7}, Case{"0", 0}, Case{"-0", 0}, Case{"+0", 0}, Case{"  -12", -12},
    Case{"63", 63}, Case{"64", 64}),
    testsupport::NamedBy(&Case::text));

// Blanks may only lead: " 48" parses, but "48 " and a leading tab do not. The explicit length 3
// keeps the NUL and the 8 in the text; without it the case would shrink to "4", a valid number.
INSTANTIATE_TEST_SUITE_P(Rejected, ParseIntegerTest, testing::Values(
    Case{"", kError}, Case{" ", kError}, Case{"48 ", kError}, Case{"4 8", kError},
    Case{"\t48", kError}, Case{"56^7", kError}, Case{"--1", kError}, Case{"+-1", kError},
    Case{"-", kError}, Case{"+", kError}, Case{"- 5", kError}, Case{"4.8", kError},
    Case{"1e3", kError}, Case{"abc", kError}, Case{"48\n", kError}, Case{"48\r", kError},
    Case{"\n48", kError}, Case{std::string("4\0" "8", 3), kError}, Case{"00x1", kError},
    Case{"0b1", kError}, Case{"\xB9", kError}),
    testsupport::NamedBy(&Case::text));

// Decimal must not wrap: 4294967295 is an error here, not -1. Leading zeros don't count towards
// the range.
INSTANTIATE_TEST_SUITE_P(DecimalRange, ParseIntegerTest, testing::Values(
    Case{"2147483647", 2147483647}, Case{"2147483648", kError},
    Case{"-2147483648", INT32_MIN}, Case{"-2147483649", kError},
    Case{"+2147483647", 2147483647}, Case{"0000000000002147483647", 2147483647},
    Case{"99999999999999999999", kError}, Case{"-99999999999999999999", kError},
    Case{"4294967296", kError}, Case{"4294967295", kError}),
    testsupport::NamedBy(&Case::text));

INSTANTIATE_TEST_SUITE_P(HexForms, ParseIntegerTest, testing::Values(
    Case{"$40", 64}, Case{"0x40", 64}, Case{"0X40", 64}, Case{"x1F", 31}, Case{"X1f", 31},
    Case{"$aBcD", 0xABCD}, Case{" $10", 16}, Case{"-$10", -16}, Case{"+$10", 16},
    Case{"-0x10", -16}, Case{"-x10", -16}, Case{"$0", 0}, Case{"0x0", 0},
    Case{"0x", kError}, Case{"$", kError}, Case{"x", kError}, Case{"-$", kError},
    Case{"$g", kError}, Case{"$1G", kError}, Case{"$ 1", kError}, Case{"$1 ", kError},
    Case{"$$1", kError}, Case{"0x0x1", kError}, Case{"$-1", kError}),
    testsupport::NamedBy(&Case::text));

// Hex is read as a 32-bit pattern, so $FFFFFFFF is -1 and the minus sign then gives 1. Negating
// $80000000 wraps back to INT32_MIN. A significant 33rd bit is an error.
INSTANTIATE_TEST_SUITE_P(HexLimits, ParseIntegerTest, testing::Values(
    Case{"$7FFFFFFF", 2147483647}, Case{"$80000000", INT32_MIN}, Case{"$FFFFFFFF", -1},
    Case{"-$FFFFFFFF", 1}, Case{"-$80000000", INT32_MIN}, Case{"-$7FFFFFFF", -2147483647},
    Case{"$100000000", kError}, Case{"0x100000000", kError},
    Case{"$00000000FFFFFFFF", -1}, Case{"0x000000000000000040", 64},
    Case{"$1FFFFFFFF", kError}),
    testsupport::NamedBy(&Case::text));

}  // namespace
