#pragma once
// The name of the object that lets only one launcher at a time work on a game folder.
#include <string>
#include <string_view>

namespace core {

// The session namespace's prefix, under which every launcher of the player's session finds the
// same object, while other sessions keep their own.
inline constexpr char kInstanceNamespace[] = "Local\\";

// An object name for the folder, the same for the same bytes. A folder path can hold backslashes,
// which object names may not, and can be longer than a name may be, so the name carries a 64-bit
// FNV-1a hash of the folder in 16 hex digits. The caller folds case first: the file system
// ignores it.
std::string InstanceName(std::string_view folderKey);

}  // namespace core
