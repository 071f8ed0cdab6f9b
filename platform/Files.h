#pragma once
// File-system routines of the platform layer. Names that are not absolute paths are resolved by the
// system against the process's current folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A file's last-write time as local MS-DOS date (high word) and time (low word); -1 for none.
using Stamp = std::int32_t;
inline constexpr Stamp kNoStamp = -1;

// The folder of the running executable, up to and including its last backslash or colon.
std::string LauncherFolder();
// The running executable's file name: what follows the launcher folder in its path.
std::string LauncherFileName();

// What Windows' ANSI file calls take: fewer than MAX_PATH characters. Wine takes longer paths, so
// a path that does not fit fails only on Windows, and there with an error that does not say why.
bool PathFits(const std::string& path);
// ReplaceFileAtomically needs more: its temporary file's folder must also fit GetTempFileNameA,
// which takes at most MAX_PATH - 14 characters, the room of the name it adds.
bool ReplaceablePathFits(const std::string& path);
// True when the full path that the system makes of name against the current folder fits as
// PathFits says. The system's ANSI call makes none longer, so one it cannot make counts as too long.
bool FullPathFits(const std::string& name);

bool DirectoryExists(const std::string& name);
// An entry that is not a folder and whose last-write time fits the stamp form (years 1980 to 2107).
bool FileExists(const std::string& name);
// Taken from a handle opened without sharing, so a file another program holds open has no stamp.
Stamp FileStamp(const std::string& name);

// Deletes the file at path. One that is refused for being read-only loses that attribute and is
// deleted again; if it still stays, its attribute is put back. Returns 0, or the system's error
// code of the refused delete.
std::uint32_t DeleteFileEvenReadOnly(const std::string& path);
// Makes sure no file is left at path (a folder there is left alone): deletes one, as
// DeleteFileEvenReadOnly does. Throws EFDeleteError naming path when one stays.
void RequireNoFile(const std::string& path);

// The whole file in one read, opened for reading while letting others read but not write it.
// Throws EFOpenError when it cannot be opened or read, EFTooLargeError (an EFOpenError) when it is
// more than one read can deliver or memory can hold.
std::string ReadWholeFile(const std::string& path);
// As ReadWholeFile, but nullopt when there is no entry of that name at all.
std::optional<std::string> ReadFileIfPresent(const std::string& path);

// Writes the bytes to a temporary file in the same folder, flushes it and only then puts it in the
// place of path, so that on any failure the old file stays whole and no temporary file is left.
// The temporary file is named <temporaryPrefix>XXXX.tmp (the system uses up to three characters of
// the prefix), so that a player who finds one left by a power cut can tell whose it is.
// Throws EFCreateError (naming path) when the file cannot be created or replaced, EWriteError on a
// short write. A read-only file is not replaced.
void ReplaceFileAtomically(const std::string& path, std::string_view bytes, const char* temporaryPrefix);

}  // namespace platform
