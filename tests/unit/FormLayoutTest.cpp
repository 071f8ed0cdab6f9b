/*
 * Checks the parser that turns a form layout text into a tree of core::LayoutObject, each with a
 * name, a class, properties and children. The tests read the shipped layout and small hand-written
 * ones, look things up through Find and Child, and compare stored values with what was written.
 * Several also write the tree out with testsupport::WriteLayout and parse it again, so parser and
 * writer have to agree. Malformed texts must throw a std::runtime_error that names the line, and
 * nesting is tested on both sides of core::kMaxLayoutDepth.
 */
#include "core/FormLayout.h"

#include <gtest/gtest.h>

#include "LayoutWriter.h"
#include "Printable.h"

#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// The layout the executables are built with (resources/Form1.layout).
std::string ShippedLayout() {
    // The path is a string literal defined by the build, which also lets it join the error message
    // below. Binary mode hands the parser the file's line breaks unchanged.
    std::ifstream file(HV_SHIPPED_LAYOUT, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " HV_SHIPPED_LAYOUT);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the launcher window is built from, property by property.
TEST(ParseLayoutTest, ReadsLauncherLayout) {
    const core::LayoutObject form = core::ParseLayout(ShippedLayout());
    EXPECT_EQ(form.name, "Form1");
    EXPECT_EQ(form.className, "TForm1");
    // The vectors are compared in order, so a property moved within the layout fails here as well.
    // Values are kept as text, numbers included, and a dotted name such as Font.Height is one flat
    // key.
    const Properties expectedForm = {
        {"Left", "0"}, {"Top", "0"}, {"BorderStyle", "bsSingle"}, {"Caption", "HV Launcher"},
        {"ClientHeight", "209"}, {"ClientWidth", "341"}, {"Color", "clBtnFace"},
        {"Font.Charset", "DEFAULT_CHARSET"}, {"Font.Color", "clWindowText"}, {"Font.Height", "-11"},
        {"Font.Name", "Tahoma"}, {"Font.Style", "[]"}, {"OldCreateOrder", "False"},
        {"OnCreate", "FormCreate"}, {"PixelsPerInch", "96"}, {"TextHeight", "13"}};
    EXPECT_EQ(form.properties, expectedForm);

    ASSERT_EQ(form.children.size(), 1u);
    const core::LayoutObject* memo = form.Child("Memo1");
    ASSERT_NE(memo, nullptr);
    // Child gives a pointer into the parent's own children, not a copy, so it is valid only as
    // long as the form is.
    EXPECT_EQ(memo, &form.children[0]);
    EXPECT_EQ(memo->className, "TMemo");
    const Properties expectedMemo = {{"Left", "0"}, {"Top", "0"}, {"Width", "341"},
                                     {"Height", "209"}, {"Align", "alClient"}, {"TabOrder", "0"}};
    EXPECT_EQ(memo->properties, expectedMemo);
    EXPECT_TRUE(memo->children.empty());
}

TEST(ParseLayoutTest, FindAndChildReportAbsence) {
    const core::LayoutObject form = core::ParseLayout(ShippedLayout());
    ASSERT_NE(form.Find("Caption"), nullptr);
    EXPECT_EQ(*form.Find("Caption"), "HV Launcher");
    // Property names are matched with their case, unlike the keywords object and end.
    EXPECT_EQ(form.Find("caption"), nullptr);
    // Width is set on Memo1 only: Find looks at the object's own properties and does not go down
    // into its children.
    EXPECT_EQ(form.Find("Width"), nullptr);
    EXPECT_EQ(form.Find(""), nullptr);
    EXPECT_EQ(form.Child("Memo2"), nullptr);
    // Child searches below the object and never returns the object itself.
    EXPECT_EQ(form.Child("Form1"), nullptr);
    EXPECT_EQ(form.Child("Memo1")->Child("Memo1"), nullptr);
}

TEST(ParseLayoutTest, LaterAssignmentWins) {
    const core::LayoutObject form = core::ParseLayout("object F: T\nLeft = 1\nLeft = 2\nend\n");
    ASSERT_NE(form.Find("Left"), nullptr);
    EXPECT_EQ(*form.Find("Left"), "2");
    // Both assignments stay in the list, in the order written; it is Find that picks the last one.
    // Code that walks properties directly sees the earlier value too.
    EXPECT_EQ(form.properties.size(), 2u);
}

TEST(ParseLayoutTest, NestsObjectsInFileOrder) {
    // Each end closes the innermost open object, so the Tag after C's end belongs to B and the one
    // after D's end to A. Properties may thus follow child objects. The last end has no line break
    // after it and still counts.
    const core::LayoutObject root = core::ParseLayout(
        "object A: TA\n"
        "\tobject B: TB\n"
        "\t\tobject C: TC\n"
        "\t\t\tTag = 3\n"
        "\t\tend\n"
        "\t\tTag = 2\n"
        "\tend\n"
        "\tobject D: TD\n"
        "\tend\n"
        "\tTag = 1\n"
        "end");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "B");
    EXPECT_EQ(root.children[1].name, "D");
    EXPECT_EQ(*root.Find("Tag"), "1");
    const core::LayoutObject* b = root.Child("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b->Find("Tag"), "2");
    const core::LayoutObject* c = b->Child("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->className, "TC");
    EXPECT_EQ(*c->Find("Tag"), "3");
    // C is a grandchild of the root, and Child looks one level down only.
    EXPECT_EQ(root.Child("C"), nullptr);
    EXPECT_TRUE(testsupport::SameLayout(root, core::ParseLayout(testsupport::WriteLayout(root))));
}

TEST(ParseLayoutTest, AllowsFreeSpacingBlankLinesAndKeywordCase) {
    // Mixes LF and CR LF breaks, blank lines before and after the object, tabs, and blanks missing
    // around the colon and the equals sign.
    const core::LayoutObject root = core::ParseLayout(
        "\n   \r\nOBJECT  Form1 :TForm1  \r\n\r\n      Left=5\r\n  \tEnd\t\r\n\n  \n");
    EXPECT_EQ(root.name, "Form1");
    EXPECT_EQ(root.className, "TForm1");
    EXPECT_EQ(root.properties, (Properties{{"Left", "5"}}));
}

struct ValueCase {
    // The value as it stands in the layout, after "V = ".
    std::string written;
    // The bytes stored for it, with quotes and codes resolved.
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const ValueCase& c) {
    return os << testsupport::Printable(c.written) << " -> " << testsupport::Printable(c.expected);
}

class LayoutValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(LayoutValueTest, StoresValueAsRead) {
    const core::LayoutObject root =
        core::ParseLayout("object F: T\n  V = " + GetParam().written + "\nend\n");
    ASSERT_EQ(root.properties.size(), 1u);
    EXPECT_EQ(root.properties[0].second, GetParam().expected);
}

// Written back out, the value reads back as the same value (the round trip the fuzz target checks).
TEST_P(LayoutValueTest, ReadsBackTheSameWhenWrittenOut) {
    const core::LayoutObject root =
        core::ParseLayout("object F: T\n  V = " + GetParam().written + "\nend\n");
    const core::LayoutObject again = core::ParseLayout(testsupport::WriteLayout(root));
    EXPECT_TRUE(testsupport::SameLayout(root, again)) << testsupport::Printable(testsupport::WriteLayout(root));
}

// Quoted parts and #codes standing side by side join into one string: 'M'#246'we' gives M, the
// byte 0xF6 and "we". Inside quotes a doubled quote means one, so '''' is a single quote
// character. Codes allow a line break or a NUL in a value that must stay on one line. Unquoted
// values are stored exactly as written, so "[ fsBold ]" keeps its inner blanks.
INSTANTIATE_TEST_SUITE_P(Values, LayoutValueTest, testing::Values(
    ValueCase{"'HV Launcher'", "HV Launcher"},
    ValueCase{"''", ""},
    ValueCase{"''''", "'"},
    ValueCase{"'Don''t'", "Don't"},
    ValueCase{"'a = b'", "a = b"},
    ValueCase{"'  padded  '", "  padded  "},
    ValueCase{"'a'#39'b'", "a'b"},
    ValueCase{"#72#86", "HV"},
    ValueCase{"'M'#246'we'", "M\xF6we"},
    ValueCase{"'\xF6'", "\xF6"},
    ValueCase{"'a'#13#10'b'", "a\r\nb"},
    ValueCase{"#9'x'#9", "\tx\t"},
    ValueCase{"#0", std::string(1, '\0')},
    ValueCase{"-11", "-11"},
    ValueCase{"1.5", "1.5"},
    ValueCase{"alClient", "alClient"},
    ValueCase{"[]", "[]"},
    ValueCase{"[fsBold, fsItalic]", "[fsBold, fsItalic]"},
    ValueCase{"[ fsBold ]", "[ fsBold ]"}),
    testsupport::NamedBy(&ValueCase::written));

struct ErrorCase {
    const char* what;
    std::string text;
    std::string lineMention;  // the line number the message must name
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << c.what; }

class LayoutErrorTest : public testing::TestWithParam<ErrorCase> {};

// A malformed layout throws a runtime error that names the offending line.
TEST_P(LayoutErrorTest, NamesTheLine) {
    // Only a std::runtime_error is caught; an exception of another kind leaves the test body and
    // fails the test.
    try {
        core::ParseLayout(GetParam().text);
        FAIL() << "no error for: " << GetParam().what;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().lineMention), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, LayoutErrorTest, testing::Values(
    ErrorCase{"empty text", "", "line 1"},
    ErrorCase{"only blank lines", "\n\n", "line 3"},
    ErrorCase{"missing end", "object F: T\n  Left = 0\n", "line 3"},
    ErrorCase{"missing inner end", "object F: T\nobject M: TM\nend", "line 3"},
    ErrorCase{"end without object", "end\n", "line 1"},
    ErrorCase{"extra end", "object F: T\nend\nend\n", "line 3"},
    ErrorCase{"second root", "object F: T\nend\nobject G: T\nend\n", "line 3"},
    ErrorCase{"property outside", "Left = 0\nobject F: T\nend\n", "line 1"},
    ErrorCase{"bad line", "object F: T\n  Left 0\nend\n", "line 2"},
    ErrorCase{"missing value", "object F: T\n  Left =\nend\n", "line 2"},
    ErrorCase{"missing name", "object F: T\n  = 0\nend\n", "line 2"},
    ErrorCase{"bad name", "object F: T\n  Le ft = 0\nend\n", "line 2"},
    ErrorCase{"dangling dot", "object F: T\n  Font. = 0\nend\n", "line 2"},
    ErrorCase{"unterminated string", "object F: T\n  Caption = 'HV\nend\n", "line 2"},
    ErrorCase{"unterminated after doubled quote", "object F: T\n  Caption = 'a''\nend\n", "line 2"},
    ErrorCase{"text after string", "object F: T\n  Caption = 'a' b\nend\n", "line 2"},
    ErrorCase{"concatenation with plus", "object F: T\n  Caption = 'a' + 'b'\nend\n", "line 2"},
    ErrorCase{"hash without code", "object F: T\n  Caption = 'a'#\nend\n", "line 2"},
    ErrorCase{"code above a byte", "object F: T\n  Caption = #256\nend\n", "line 2"},
    ErrorCase{"value with blank", "object F: T\n  Left = 1 2\nend\n", "line 2"},
    ErrorCase{"open set", "object F: T\n  Font.Style = [fsBold\nend\n", "line 2"},
    ErrorCase{"bad set item", "object F: T\n  Font.Style = [fsBold,]\nend\n", "line 2"},
    ErrorCase{"multi-line value", "object F: T\n  Lines.Strings = (\n    'a')\nend\n", "line 2"},
    ErrorCase{"header without class", "object F\nend\n", "line 1"},
    ErrorCase{"header without name", "object : T\nend\n", "line 1"},
    ErrorCase{"header with bad class", "object F: T x\nend\n", "line 1"},
    ErrorCase{"end with trailing text", "object F: T\nend x\n", "line 2"},
    ErrorCase{"keyword object as property", "object F: T\n  object = 1\nend\n", "line 2"},
    ErrorCase{"keyword object as property without blanks", "object F: T\n  Object=1\nend\n", "line 2"},
    ErrorCase{"nested too deeply",
              [] {
                  std::string s;
                  // The <= writes one header more than the limit allows, so the error belongs to
                  // line kMaxLayoutDepth + 1. The missing ends do not matter, since depth has to
                  // be refused first; a complaint about them would name the line after.
                  for (std::size_t i = 0; i <= core::kMaxLayoutDepth; ++i) s += "object A: T\n";
                  return s;
              }(),
              "line " + std::to_string(core::kMaxLayoutDepth + 1)}),
    testsupport::NamedBy(&ErrorCase::what));

TEST(ParseLayoutTest, ShippedLayoutWrittenOutReadsBackTheSame) {
    const core::LayoutObject form = core::ParseLayout(ShippedLayout());
    EXPECT_TRUE(testsupport::SameLayout(form, core::ParseLayout(testsupport::WriteLayout(form))));
}

TEST(ParseLayoutTest, AcceptsNestingUpToTheLimit) {
    std::string text;
    // Exactly as many headers as allowed, each closed again. With the too deep case above this
    // fixes the limit from both sides.
    for (std::size_t i = 0; i < core::kMaxLayoutDepth; ++i) text += "object A: T\n";
    for (std::size_t i = 0; i < core::kMaxLayoutDepth; ++i) text += "end\n";
    const core::LayoutObject root = core::ParseLayout(text);
    // The root counts as depth 1. Each object here has at most one child, so following the first
    // child reaches the innermost one.
    std::size_t depth = 1;
    for (const core::LayoutObject* o = &root; !o->children.empty(); o = &o->children[0]) ++depth;
    EXPECT_EQ(depth, core::kMaxLayoutDepth);
}

}  // namespace
