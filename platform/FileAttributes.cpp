/*
 * Rewrites a file's attributes only when its read-only or hidden bit is set.
 */
#include "platform/FileAttributes.h"

#include <windows.h>

namespace platform {

void ClearReadOnlyAndHidden(const std::string& path) {
    constexpr DWORD kInTheWay = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kInTheWay) == 0) return;
    const DWORD kept = attributes & ~kInTheWay;
    // Read-only alone (0x1) leaves 0, so NORMAL is passed; 0x21 leaves archive, 0x20.
    SetFileAttributesA(path.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace platform
