/*
 * Checks the two steps that turn a system error into the text shown to the user.
 * core::SystemErrorText cuts the ending off the system's description, or falls back to the error
 * number when nothing is left. core::WithClosingFullStop then ends a whole message with a full
 * stop where its last byte calls for one. The last test runs both in that order, since the first
 * returns its text without a stop.
 */
#include "core/ErrorText.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <cstdint>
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

// The full stop is 0x2E, so the cases on both sides of it fix the limit: '-' (0x2D) gets none, '/'
// (0x2F) gets one. Bytes such as 0x80 and 0xF6 must compare as unsigned; as signed chars they
// would be negative and sort below it. An empty message has no last byte and stays empty.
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

struct DescriptionCase {
    const char* what;
    std::string formatted;  // what the system's formatting gave, empty when it failed
    // Printed as unsigned in the fallback: 0xFFFFFFFF reads 4294967295, not -1.
    std::uint32_t errorCode;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const DescriptionCase& c) {
    return os << '"' << testsupport::Printable(c.formatted) << "\" code " << c.errorCode << " -> \""
              << testsupport::Printable(c.expected) << '"';
}

class SystemErrorTextTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(SystemErrorTextTest, DescriptionWithoutItsEndingOrTheCode) {
    EXPECT_EQ(core::SystemErrorText(GetParam().formatted, GetParam().errorCode), GetParam().expected);
}

// The whole trailing run of full stops, blanks and line breaks goes, so "Sharing violation. .
// \r\n" loses five characters, while the stop inside "a.txt" stays. If only such characters were
// there, as in " .\r\n", the result is the same fallback as for an empty description. The code
// appears in the fallback alone.
INSTANTIATE_TEST_SUITE_P(Descriptions, SystemErrorTextTest, testing::Values(
    DescriptionCase{"full stop and line break", "Access denied.\r\n", 5, "Access denied"},
    DescriptionCase{"German with umlaut", "Zugriff verweigert.\r\n", 5, "Zugriff verweigert"},
    DescriptionCase{"several stops and blanks", "Sharing violation. . \r\n", 32, "Sharing violation"},
    DescriptionCase{"inner full stops kept", "File C:\\a.txt not found.\r\n", 2, "File C:\\a.txt not found"},
    DescriptionCase{"nothing to remove", "Fehlerhaft", 1, "Fehlerhaft"},
    DescriptionCase{"high byte at the end kept", "Ung\xFCltig \xE4\r\n", 87, "Ung\xFCltig \xE4"},
    DescriptionCase{"formatting failed", "", 5, "Fehler 5"},
    DescriptionCase{"only an ending", " .\r\n", 1392, "Fehler 1392"},
    DescriptionCase{"code zero", "", 0, "Fehler 0"},
    DescriptionCase{"largest code, unsigned", "", 0xFFFFFFFFu, "Fehler 4294967295"}),
    testsupport::NamedBy(&DescriptionCase::what));

// The file-open message with no description from the system still ends as a sentence in the box.
TEST(FileErrorMessageTest, WithoutSystemDescriptionGetsItsFullStop) {
    // The literal is split after \xF6 because a hex escape takes in all hex digits that follow,
    // and the two f's would become part of it.
    const std::string message = "Datei C:\\x kann nicht ge\xF6" "ffnet werden. " + core::SystemErrorText("", 5);
    EXPECT_EQ(core::WithClosingFullStop(message), "Datei C:\\x kann nicht ge\xF6" "ffnet werden. Fehler 5.");
}

}  // namespace
