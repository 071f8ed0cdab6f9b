#include "core/ErrorText.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <ostream>
#include <string>

namespace {

struct Case {
    std::string message;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << '"' << testsupport::Printable(c.message) << "\" -> \"" << testsupport::Printable(c.expected) << '"';
}

class FullStopTest : public testing::TestWithParam<Case> {};

// A full stop is appended only after a last byte that sorts after the full stop itself.
TEST_P(FullStopTest, OnlyAfterBytesAboveDot) {
    EXPECT_EQ(core::WithClosingFullStop(GetParam().message), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Endings, FullStopTest, testing::Values(
    Case{"", ""},
    Case{"Stream-Schreibfehler", "Stream-Schreibfehler."},
    Case{"'x' ist kein g\xFCltiger Integerwert", "'x' ist kein g\xFCltiger Integerwert."},
    Case{"Code 5", "Code 5."},
    Case{"done.", "done."},
    Case{"Stop!", "Stop!"},
    Case{"(see above)", "(see above)"},
    Case{"trailing ", "trailing "},
    Case{"dash-", "dash-"},
    Case{"comma,", "comma,"},
    Case{"quote'", "quote'"},
    Case{"dquote\"", "dquote\""},
    Case{"plus+", "plus+"},
    Case{"star*", "star*"},
    Case{"break\r\n", "break\r\n"},
    Case{"slash/", "slash/."},
    Case{"colon:", "colon:."},
    Case{"0", "0."},
    Case{"umlaut \xF6", "umlaut \xF6."},
    Case{"high \x80", "high \x80."},
    Case{"tilde~", "tilde~."},
    Case{".", "."},
    Case{"/", "/."}),
    testsupport::NamedBy(&Case::message));

}  // namespace
