#pragma once
#include <string>

namespace platform {

// Takes the read-only and hidden attributes off the file, if it has them. Windows refuses to copy
// over a file that has either, and a copy takes them from its source. Nothing is reported: the
// copy that follows is what succeeds or fails.
void ClearReadOnlyAndHidden(const std::string& path);

}  // namespace platform
