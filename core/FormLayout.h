#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// The window layout resource is text of this form (indentation free, one item a line):
//   object Form1: TForm1
//     Left = 0
//     Caption = 'HV Launcher'
//     Font.Name = 'Tahoma'
//     Font.Style = []
//     object Memo1: TMemo
//       Align = alClient
//     end
//   end
struct LayoutObject {
    std::string name;       // "Form1"
    std::string className;  // "TForm1"
    // In file order; quoted strings unquoted ('' -> '), other values as written.
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<LayoutObject> children;

    // Exact (case-sensitive) name match. A property given twice yields its later value, as
    // reading the layout in order would leave it.
    const std::string* Find(std::string_view property) const;  // nullptr when absent
    const LayoutObject* Child(std::string_view name) const;    // nullptr when absent
};

// Throws std::runtime_error with a line number on malformed text (missing end, bad line,
// unterminated string, nesting deeper than kMaxLayoutDepth, anything after the last end).
//
// Values: a string is one or more pieces 'text' (with '' for a quote) and #n (a byte 0..255)
// written together, as in 'Don'#39't'; anything else is kept as written: numbers, identifiers,
// dotted identifiers, and sets such as [] or [fsBold, fsItalic]. Blank lines are ignored; lines
// may end in CR LF or LF.
LayoutObject ParseLayout(std::string_view text);

inline constexpr std::size_t kMaxLayoutDepth = 32;

}  // namespace core
