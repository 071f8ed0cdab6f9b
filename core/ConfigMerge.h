#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::string_view kHunkmegsLine = "seta com_hunkmegs \"64\"";

// True when the line (without its line break) sets com_hunkmegs: after optional leading
// blanks/tabs, the command `seta` or `set` (case-insensitive), blanks/tabs, then the name
// com_hunkmegs (case-insensitive, optionally in double quotes), then end of line or a
// blank/tab/double quote.
bool SetsHunkmegs(std::string_view line);

// The new content of efconfig.cfg. existing = nullopt (no file) gives exactly kHunkmegsLine
// followed by CR LF. Otherwise every line is kept byte for byte with its own break (CR LF, LF or
// none) except the lines for which SetsHunkmegs is true: the first of them becomes kHunkmegsLine
// with that line's own break (none stays none), later ones are dropped. Without such a line,
// kHunkmegsLine and CR LF are appended, after a CR LF when the text is non-empty and does not end
// with a break. Lines end at LF; a CR before it belongs to the break, a lone CR is line content.
std::string MergeHunkmegs(std::optional<std::string_view> existing);

}  // namespace core
