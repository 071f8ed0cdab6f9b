#pragma once
// The name of the object that lets only one launcher at a time work on a game folder.
#include <string>
#include <string_view>

namespace core {

// The machine-wide namespace's prefix, under which every launcher of every session and account
// finds the same object (platform/FolderGuard.h says why).
inline constexpr char kInstanceNamespace[] = "Global\\";

// An object name for the folder, the same for the same bytes. A folder path can hold backslashes,
// which object names may not, and can be longer than a name may be, so the name carries a 64-bit
// FNV-1a hash of the folder's key in 16 hex digits. The caller makes the key the same for every
// spelling of one folder: the file system ignores letter case, for one.
std::string InstanceName(std::string_view folderKey);

}  // namespace core
