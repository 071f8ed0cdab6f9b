#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The least memory setting the mod runs with: a smaller one is raised to it.
inline constexpr int kMinimumHunkmegs = 64;

// The line that sets com_hunkmegs to kMinimumHunkmegs: seta com_hunkmegs "64", byte for byte.
std::string HunkmegsLine();

// True when the line (without its line break) sets com_hunkmegs: after optional leading
// blanks/tabs, the command `seta` or `set` (case-insensitive), blanks/tabs, then the name
// com_hunkmegs (case-insensitive, optionally in double quotes), then end of line or a
// blank/tab/double quote.
bool SetsHunkmegs(std::string_view line);

// The new content of efconfig.cfg. existing = nullopt (no file) gives exactly HunkmegsLine()
// followed by CR LF. Otherwise every line is kept byte for byte with its own break (CR LF, LF or
// none) except the lines for which SetsHunkmegs is true: the first of them becomes HunkmegsLine()
// with that line's own break (none stays none), later ones are dropped. Without such a line,
// HunkmegsLine() and CR LF are appended, after a CR LF when the text is non-empty and does not end
// with a break. Lines end at LF; a CR before it belongs to the break, a lone CR is line content.
std::string MergeHunkmegs(std::optional<std::string_view> existing);

}  // namespace core
