#pragma once
// Layout text written back from a parsed tree, for the round-trip checks of core/FormLayout: the
// launcher only reads layouts, so the writer lives with the tests. Every value is written as a
// quoted string, which the parser reads back as the same value whether it was a string, a number,
// an identifier or a set.
#include <cstddef>
#include <string>

#include "core/FormLayout.h"

namespace testsupport {

// 'text' with '' for a quote; control bytes as #n codes, since a line break would end the line.
inline std::string QuotedLayoutValue(const std::string& value) {
    if (value.empty()) return "''";
    std::string out;
    bool inQuotes = false;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            if (inQuotes) out += '\'';
            inQuotes = false;
            out += '#' + std::to_string(byte);
            continue;
        }
        if (!inQuotes) out += '\'';
        inQuotes = true;
        if (c == '\'') out += '\'';
        out += c;
    }
    if (inQuotes) out += '\'';
    return out;
}

inline void WriteLayoutObject(const core::LayoutObject& object, std::size_t depth, std::string& out) {
    const std::string indent(2 * depth, ' ');
    out += indent + "object " + object.name + ": " + object.className + "\n";
    for (const auto& property : object.properties)
        out += indent + "  " + property.first + " = " + QuotedLayoutValue(property.second) + "\n";
    for (const core::LayoutObject& child : object.children) WriteLayoutObject(child, depth + 1, out);
    out += indent + "end\n";
}

inline std::string WriteLayout(const core::LayoutObject& root) {
    std::string out;
    WriteLayoutObject(root, 0, out);
    return out;
}

// The same names, classes, properties in order and children in order, all the way down.
inline bool SameLayout(const core::LayoutObject& a, const core::LayoutObject& b) {
    if (a.name != b.name || a.className != b.className || a.properties != b.properties ||
        a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!SameLayout(a.children[i], b.children[i])) return false;
    }
    return true;
}

}  // namespace testsupport
