/*
 * Turns the text of a form layout into a tree of objects with their properties and children.
 * ParseLayout goes through the text line by line; each trimmed line that is not empty opens an
 * object, closes the innermost open one or adds a property to it. Values are kept as strings:
 * quoted text is decoded, plain tokens and sets stay as written. A line that fits none of this
 * throws a runtime_error with its number, so the caller gets a complete tree or none. Find and
 * Child then search one object of that tree.
 */
#include "core/FormLayout.h"

#include <stdexcept>

namespace core {
namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
// LF is missing because ParseLayout has already split at it; CR is here so that CR LF text leaves
// none behind.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, for the keywords; Find and Child compare names exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsIdentifier(std::string_view s) {
    if (s.empty() || !IsIdentStart(s[0])) return false;
    for (char c : s) {
        if (!IsIdentChar(c)) return false;
    }
    return true;
}

// Property names may be paths into sub-objects: Font.Name.
bool IsDottedIdentifier(std::string_view s) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        // Each part must be an identifier by itself, so ".Name", "Font." and "Font..Name" all fail
        // on their empty part.
        if (!IsIdentifier(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
            return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

[[noreturn]] void Fail(std::size_t lineNumber, const std::string& what) {
    throw std::runtime_error("layout line " + std::to_string(lineNumber) + ": " + what);
}

// 'text'#13'more': quoted pieces with '' for a quote, and #n byte codes, with nothing between.
std::string ParseStringValue(std::string_view value, std::size_t lineNumber) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == '\'') {
            ++i;
            while (true) {
                if (i == value.size()) Fail(lineNumber, "unterminated string");
                if (value[i] == '\'') {
                    // A doubled quote is one quote of the text, a single one ends the piece:
                    // 'it''s' gives it's.
                    if (i + 1 < value.size() && value[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += value[i++];
            }
        } else if (value[i] == '#') {
            ++i;
            unsigned code = 0;
            const std::size_t digitsStart = i;
            while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
                code = code * 10 + static_cast<unsigned>(value[i] - '0');
                // Checked after each digit, so code is at most 255 * 10 + 9 = 2559 here and cannot
                // overflow however many digits follow. Leading zeros do no harm: #0013 is byte 13.
                if (code > 255) Fail(lineNumber, "character code above 255");
                ++i;
            }
            if (i == digitsStart) Fail(lineNumber, "'#' without a character code");
            out += static_cast<char>(static_cast<unsigned char>(code));
        } else {
            Fail(lineNumber, "unexpected text in a string value");
        }
    }
    return out;
}

// Checks the characters, not their order: -12 passes, and so does 1-2.
bool IsPlainToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!IsIdentChar(c) && c != '.' && c != '-' && c != '+') return false;
    }
    return true;
}

// [] or [a, b]: kept as written once it is well formed.
bool IsSetValue(std::string_view s) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
    std::string_view inner = Trim(s.substr(1, s.size() - 2));
    if (inner.empty()) return true;
    while (true) {
        const std::size_t comma = inner.find(',');
        // Without a comma left, substr takes the whole rest. "[a,]" fails because the part after
        // its comma is empty; only a set with nothing at all in it may be empty.
        if (!IsIdentifier(Trim(inner.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        inner = inner.substr(comma + 1);
    }
}

std::string ParseValue(std::string_view value, std::size_t lineNumber) {
    if (value.empty()) Fail(lineNumber, "property without a value");
    if (value[0] == '\'' || value[0] == '#') return ParseStringValue(value, lineNumber);
    if (IsPlainToken(value) || IsSetValue(value)) return std::string(value);
    Fail(lineNumber, "malformed value");
}

// "Name: Class" after the keyword.
LayoutObject ParseObjectHeader(std::string_view rest, std::size_t lineNumber) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) Fail(lineNumber, "object without ': Class'");
    const std::string_view name = Trim(rest.substr(0, colon));
    const std::string_view className = Trim(rest.substr(colon + 1));
    if (!IsIdentifier(name) || !IsIdentifier(className)) Fail(lineNumber, "malformed object header");
    LayoutObject object;
    object.name = std::string(name);
    object.className = std::string(className);
    return object;
}

}  // namespace

const std::string* LayoutObject::Find(std::string_view property) const {
    // Searched from the back, so the last value wins when a property is given twice.
    for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
        if (it->first == property) return &it->second;
    }
    return nullptr;
}

const LayoutObject* LayoutObject::Child(std::string_view childName) const {
    // Looks at direct children only, and the first of two with the same name wins.
    for (const LayoutObject& child : children) {
        if (child.name == childName) return &child;
    }
    return nullptr;
}

LayoutObject ParseLayout(std::string_view text) {
    // Objects still open, innermost last; an explicit stack keeps malformed input from
    // recursing deeply.
    std::vector<LayoutObject> open;
    bool haveRoot = false;
    LayoutObject root;

    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty()) continue;

        // The keyword ends at '=' too: "object=1" is a header gone wrong, not a property, as
        // "object = 1" is.
        const std::size_t wordEnd = line.find_first_of(" \t=");
        const std::string_view keyword = line.substr(0, wordEnd);
        const std::string_view afterKeyword = wordEnd == std::string_view::npos ? std::string_view{} : line.substr(wordEnd);

        if (haveRoot) Fail(lineNumber, "text after the last 'end'");

        // Only a bare "end" closes an object; "end = 1" goes on to the last branch and sets a
        // property named end.
        if (EqualsIgnoringCase(keyword, "object")) {
            // The limit also bounds the depth of the finished tree, whose destruction recurses
            // through the children.
            if (open.size() == kMaxLayoutDepth) Fail(lineNumber, "objects nested too deeply");
            open.push_back(ParseObjectHeader(afterKeyword, lineNumber));
        } else if (EqualsIgnoringCase(keyword, "end") && afterKeyword.empty()) {
            if (open.empty()) Fail(lineNumber, "'end' without an object");
            // Moved out before pop_back destroys the element; the object then joins its parent,
            // which is now the last one open.
            LayoutObject done = std::move(open.back());
            open.pop_back();
            if (open.empty()) {
                root = std::move(done);
                haveRoot = true;
            } else {
                open.back().children.push_back(std::move(done));
            }
        } else {
            // The first '=' divides the line, so a value may hold others: Caption = 'a=b'.
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) Fail(lineNumber, "bad line");
            const std::string_view property = Trim(line.substr(0, equals));
            if (!IsDottedIdentifier(property)) Fail(lineNumber, "bad property name");
            if (open.empty()) Fail(lineNumber, "property outside an object");
            std::string value = ParseValue(Trim(line.substr(equals + 1)), lineNumber);
            open.back().properties.emplace_back(std::string(property), std::move(value));
        }
    }

    // Tested before haveRoot, which is also false here, so that the message can name the innermost
    // unclosed object.
    if (!open.empty()) Fail(lineNumber, "missing 'end' for object " + open.back().name);
    if (!haveRoot) Fail(lineNumber, "no object");
    return root;
}

}  // namespace core
