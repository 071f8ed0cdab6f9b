/*
 * Checks how a com_hunkmegs line is recognised in a config file and how the wanted line is merged
 * into it. One table feeds single lines to core::SetsHunkmegs, split into lines that set the value
 * and lines that only mention the name. The other feeds whole file contents to core::MergeHunkmegs
 * and compares the result byte for byte, line breaks included. The two belong together: a line
 * taken for a setting is replaced or dropped by the merge, while a mention such as a bind has to
 * survive it.
 */
#include "core/ConfigMerge.h"

#include <gtest/gtest.h>

#include "Printable.h"

#include <optional>
#include <ostream>
#include <string>

namespace {

struct SetsCase {
    std::string line;
    bool sets;
};

std::ostream& operator<<(std::ostream& os, const SetsCase& c) {
    return os << testsupport::Printable(c.line) << (c.sets ? " sets" : " does not set");
}

class SetsHunkmegsTest : public testing::TestWithParam<SetsCase> {};

TEST_P(SetsHunkmegsTest, RecognisesSetting) {
    EXPECT_EQ(core::SetsHunkmegs(GetParam().line), GetParam().sets);
}

// Command and name match in either case, blanks and tabs may lead or separate, and the name may be
// quoted. A quote also ends the name, so com_hunkmegs"8" needs no blank before its value. The
// value itself is not required: "seta com_hunkmegs" alone already counts.
INSTANTIATE_TEST_SUITE_P(Setting, SetsHunkmegsTest, testing::Values(
    SetsCase{"seta com_hunkmegs \"64\"", true},
    SetsCase{"set com_hunkmegs 32", true},
    SetsCase{"SETA COM_HUNKMEGS \"8\"", true},
    SetsCase{"SeT Com_HunkMegs 8", true},
    SetsCase{"seta \"com_hunkmegs\" \"8\"", true},
    SetsCase{"seta \"com_hunkmegs\"\"8\"", true},
    SetsCase{"seta com_hunkmegs\"8\"", true},
    SetsCase{"  \tseta\t\tcom_hunkmegs\t8", true},
    SetsCase{"seta com_hunkmegs", true},
    SetsCase{"seta \"com_hunkmegs\"", true},
    SetsCase{"set com_hunkmegs ", true},
    SetsCase{"seta com_hunkmegs \"64\" // comment", true}),
    testsupport::NamedBy(&SetsCase::line));

// The name must match as a whole word, so com_hunkmegs2 and the quoted "com_hunkmegs 1" are other
// names, and a quoted name must be closed. Only set and seta count, and only as the first word: a
// setting after a semicolon is not seen. A CR is no blank here, neither before the command nor
// after the name.
INSTANTIATE_TEST_SUITE_P(Mentioning, SetsHunkmegsTest, testing::Values(
    SetsCase{"", false},
    SetsCase{"bind x \"set com_hunkmegs 8\"", false},
    SetsCase{"seta com_hunkmegsX 1", false},
    SetsCase{"seta com_hunkmegs2 1", false},
    SetsCase{"seta com_hunkmeg 1", false},
    SetsCase{"seta xcom_hunkmegs 1", false},
    SetsCase{"setacom_hunkmegs 1", false},
    SetsCase{"setcom_hunkmegs 1", false},
    SetsCase{"sets com_hunkmegs 1", false},
    SetsCase{"setu com_hunkmegs 1", false},
    SetsCase{"// seta com_hunkmegs 1", false},
    SetsCase{"com_hunkmegs 1", false},
    SetsCase{"seta", false},
    SetsCase{"seta ", false},
    SetsCase{"seta \"com_hunkmegs 1\"", false},
    SetsCase{"seta \"com_hunkmegs", false},
    SetsCase{"seta \"com_hunkmegsX\" 1", false},
    SetsCase{"seta com_hunkmegs\r", false},
    SetsCase{"\rseta com_hunkmegs 1", false},
    SetsCase{"vstr seta com_hunkmegs 1", false},
    SetsCase{"seta r_mode 3; seta com_hunkmegs 8", false}),
    testsupport::NamedBy(&SetsCase::line));

struct MergeCase {
    const char* what;
    // nullopt stands for a missing file and is kept apart from an empty one, though both give the
    // same result.
    std::optional<std::string> existing;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const MergeCase& c) {
    return os << c.what << ": " << (c.existing ? testsupport::Printable(*c.existing) : "<no file>") << " -> "
              << testsupport::Printable(c.expected);
}

class MergeHunkmegsTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeHunkmegsTest, GivesNewFileContent) {
    const auto& existing = GetParam().existing;
    // The view points into the test parameter's own string, NUL bytes included, and that string
    // outlives the call.
    const std::string merged =
        existing ? core::MergeHunkmegs(std::string_view(*existing)) : core::MergeHunkmegs(std::nullopt);
    EXPECT_EQ(merged, GetParam().expected);
}

// The line is built from the threshold; what it must read is the launcher's own bytes.
TEST(HunkmegsLineTest, IsTheLauncherLine) { EXPECT_EQ(core::HunkmegsLine(), "seta com_hunkmegs \"64\""); }

// The expected contents below are built from this value and would follow a change of it unnoticed;
// only the test above pins its actual bytes.
const std::string kLine = core::HunkmegsLine();

// The first setting is replaced in place and keeps its own line break, or the lack of one; later
// settings go together with their breaks. So "seta com_hunkmegs 8\na\nseta com_hunkmegs 9" becomes
// the line, "\na\n" and nothing more. Without a setting the line is appended with CR LF, after a
// CR LF that closes an unfinished last line; a lone CR does not close one, hence "a\r\r\n". The
// explicit length 15 keeps the bytes from the NUL on, where a plain literal would stop after 12.
INSTANTIATE_TEST_SUITE_P(Files, MergeHunkmegsTest, testing::Values(
    MergeCase{"no file", std::nullopt, kLine + "\r\n"},
    MergeCase{"empty file", std::string(), kLine + "\r\n"},
    MergeCase{"CRLF without setting", std::string("seta a 1\r\nbind x y\r\n"),
              "seta a 1\r\nbind x y\r\n" + kLine + "\r\n"},
    MergeCase{"LF without setting", std::string("seta a 1\nbind x y\n"),
              "seta a 1\nbind x y\n" + kLine + "\r\n"},
    MergeCase{"no trailing break", std::string("seta a 1\r\nbind x y"),
              "seta a 1\r\nbind x y\r\n" + kLine + "\r\n"},
    MergeCase{"only a break", std::string("\n"), "\n" + kLine + "\r\n"},
    MergeCase{"lone CR at end is content", std::string("a\r"), "a\r\r\n" + kLine + "\r\n"},
    MergeCase{"CRLF setting replaced in place", std::string("a\r\nseta com_hunkmegs \"32\"\r\nb\r\n"),
              "a\r\n" + kLine + "\r\nb\r\n"},
    MergeCase{"LF setting keeps LF", std::string("a\nset com_hunkmegs 32\nb\n"),
              "a\n" + kLine + "\nb\n"},
    MergeCase{"replaced last line without break stays without",
              std::string("a\r\nseta com_hunkmegs 8"), "a\r\n" + kLine},
    MergeCase{"only the setting, no break", std::string("seta com_hunkmegs 8"), kLine},
    MergeCase{"several in different case and quoting",
              std::string("SETA COM_HUNKMEGS 8\r\na\nseta \"com_hunkmegs\" \"16\"\r\n"
                          "\t set Com_HunkMegs 4\nb\r\n"),
              kLine + "\r\na\nb\r\n"},
    MergeCase{"later duplicate last without break is dropped",
              std::string("seta com_hunkmegs 8\na\nseta com_hunkmegs 9"), kLine + "\na\n"},
    MergeCase{"already right", kLine + "\r\n", kLine + "\r\n"},
    MergeCase{"mentions are kept",
              std::string("bind x \"set com_hunkmegs 8\"\r\nseta com_hunkmegsX 1\r\n"),
              "bind x \"set com_hunkmegs 8\"\r\nseta com_hunkmegsX 1\r\n" + kLine + "\r\n"},
    MergeCase{"mentions kept beside a replaced setting",
              std::string("seta com_hunkmegsX 1\r\nseta com_hunkmegs 2\r\nbind x \"set com_hunkmegs 8\"\r\n"),
              "seta com_hunkmegsX 1\r\n" + kLine + "\r\nbind x \"set com_hunkmegs 8\"\r\n"},
    MergeCase{"other bytes untouched",
              std::string("\xF6\t x \r\n\r\n  \n\0z\n", 15),
              std::string("\xF6\t x \r\n\r\n  \n\0z\n", 15) + kLine + "\r\n"},
    MergeCase{"empty lines kept", std::string("\r\n\n\r\nseta com_hunkmegs 1\n\n"),
              "\r\n\n\r\n" + kLine + "\n\n"}),
    testsupport::NamedBy(&MergeCase::what));

}  // namespace
