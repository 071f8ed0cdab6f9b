/*
 * Checks the three text helpers of core/LineBreaks with one table-driven suite each: turning file
 * bytes into buffer text, appending a line to a buffer, and walking a buffer line by line. The
 * first produces the CR LF form that the other two work on. Splitting is tested through a small
 * loop that follows each returned position to the next line, and a separate test starts in the
 * middle of a text.
 */
#include "core/LineBreaks.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Case {
    std::string file;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << testsupport::Printable(c.file) << " -> " << testsupport::Printable(c.expected);
}

class BufferTextTest : public testing::TestWithParam<Case> {};

// Every line break becomes CR LF, and the text ends at the first NUL.
TEST_P(BufferTextTest, BreaksAndNul) {
    EXPECT_EQ(core::BufferTextFromFile(GetParam().file), GetParam().expected);
}

// The length is passed because building a std::string from a bare literal would stop at the first
// NUL, the very byte these cases need.
std::string Bytes(const char* s, std::size_t n) { return std::string(s, n); }

// CR LF counts as one break, but LF CR as two, since only that order forms a pair. In "\r\r\n" the
// first CR stands alone and the second pairs with the LF, giving two breaks.
INSTANTIATE_TEST_SUITE_P(Breaks, BufferTextTest, testing::Values(
    Case{"", ""},
    Case{"a", "a"},
    Case{"a\r\nb", "a\r\nb"},
    Case{"a\nb", "a\r\nb"},
    Case{"a\rb", "a\r\nb"},
    Case{"a\n", "a\r\n"},
    Case{"a\r", "a\r\n"},
    Case{"a\r\n", "a\r\n"},
    Case{"\n", "\r\n"},
    Case{"\r", "\r\n"},
    Case{"\r\n", "\r\n"},
    Case{"\n\r", "\r\n\r\n"},
    Case{"a\n\rb", "a\r\n\r\nb"},
    Case{"\r\r\n", "\r\n\r\n"},
    Case{"\n\n", "\r\n\r\n"},
    Case{"\r\r", "\r\n\r\n"},
    Case{"\r\n\r\n", "\r\n\r\n"},
    Case{"\r\n\n", "\r\n\r\n"},
    Case{"\n\r\n", "\r\n\r\n"},
    Case{"a\r\n\rb\n\nc\r", "a\r\n\r\nb\r\n\r\nc\r\n"},
    Case{"tab\tand \xF6 stay", "tab\tand \xF6 stay"}),
    testsupport::NamedBy(&Case::file));

// A break just before the NUL is still completed: "a\r\0\n" gives "a\r\n" from the CR alone, and
// the LF behind the NUL is dropped with the rest.
INSTANTIATE_TEST_SUITE_P(Nul, BufferTextTest, testing::Values(
    Case{Bytes("\0", 1), ""},
    Case{Bytes("ab\0cd", 5), "ab"},
    Case{Bytes("a\n\0b\nc", 6), "a\r\n"},
    Case{Bytes("a\r\0\n", 4), "a\r\n"},
    Case{Bytes("a\0\r\n", 4), "a"},
    Case{Bytes("a\0\0b", 4), "a"}),
    testsupport::NamedBy(&Case::file));

struct AddCase {
    std::string buffer;
    std::string line;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const AddCase& c) {
    return os << testsupport::Printable(c.buffer) << " + " << testsupport::Printable(c.line) << " -> " << testsupport::Printable(c.expected);
}

class AppendBufferLineTest : public testing::TestWithParam<AddCase> {};

TEST_P(AppendBufferLineTest, AppendsAtTheVeryEnd) {
    EXPECT_EQ(core::AppendBufferLine(GetParam().buffer, GetParam().line), GetParam().expected);
}

// What is added depends on how the buffer ends. An empty buffer, or one ending in CR LF, gets the
// line followed by a break; any other gets a break first and none after the line, so "a" plus "x"
// is "a\r\nx".
INSTANTIATE_TEST_SUITE_P(Buffers, AppendBufferLineTest, testing::Values(
    AddCase{"", "x", "x\r\n"},
    AddCase{"a\r\n", "x", "a\r\nx\r\n"},
    AddCase{"a", "x", "a\r\nx"},
    AddCase{"a\r\nb", "x", "a\r\nb\r\nx"},
    AddCase{"\r\n", "x", "\r\nx\r\n"},
    AddCase{"a\r\n\r\n", "x", "a\r\n\r\nx\r\n"},
    AddCase{"", "", "\r\n"},
    AddCase{"a", "", "a\r\n"}),
    testsupport::NamedBy(&AddCase::buffer));

// Every text line in order, by following TextLineAt from the start as its users do.
std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    // The end is signalled by npos, not by reaching the text's size. The body therefore runs once
    // even for empty text, and a text ending in CR LF yields a final empty line from a start equal
    // to its size.
    for (std::size_t start = 0; start != std::string_view::npos;) {
        const core::TextLine line = core::TextLineAt(text, start);
        lines.emplace_back(line.text);
        start = line.next;
    }
    return lines;
}

struct SplitCase {
    std::string text;
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c) { return os << testsupport::Printable(c.text); }

class TextLineAtTest : public testing::TestWithParam<SplitCase> {};

TEST_P(TextLineAtTest, SplitsAtCrLfOnly) { EXPECT_EQ(TextLines(GetParam().text), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Texts, TextLineAtTest, testing::Values(
    SplitCase{"", {""}},
    SplitCase{"a", {"a"}},
    SplitCase{"a\r\n", {"a", ""}},
    SplitCase{"\r\n", {"", ""}},
    SplitCase{"a\r\n\r\nb", {"a", "", "b"}},
    SplitCase{"ab\r\ncd", {"ab", "cd"}},
    // Only the pair breaks a buffer text; a lone CR or LF (which a loaded file never keeps) does not.
    SplitCase{"a\rb\nc\r\nd", {"a\rb\nc", "d"}},
    SplitCase{"\n\r\n\r", {"\n", "\r"}}),
    testsupport::NamedBy(&SplitCase::text));

// From a start inside the text, as the search for a later line holding the name begins.
TEST(TextLineAtStartTest, StartsWhereItIsTold) {
    // Offset 4 is the "c" just after the first CR LF. The returned next is 8, the "e", so it
    // counts from the beginning of the text and not from the given start.
    const core::TextLine line = core::TextLineAt("ab\r\ncd\r\nef", 4);
    EXPECT_EQ(line.text, "cd");
    EXPECT_EQ(line.next, 8u);
    // No break follows "cd" here, so there is no next line.
    EXPECT_EQ(core::TextLineAt("ab\r\ncd", 4).next, std::string_view::npos);
}

}  // namespace
