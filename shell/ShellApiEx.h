#pragma once
// Starting a file through the Windows shell, optionally waiting for the started process to end.
#include <windows.h>

#include <cstdint>

#include "platform/ScopedHandle.h"

// Opens `file` with `verb` through the shell and, when `wait` is nonzero, blocks the calling thread
// (no messages are handled) until the started process has ended. Returns the shell's instance code:
// above 32 when the file was opened, 32 or less an error code, 0 when the shell left it untouched.
std::int32_t ShellLaunch(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                         std::int32_t show, BOOL wait);

using TShellLaunch = std::int32_t (*)(HWND owner, const char* verb, const char* file, const char* parameters,
                                      const char* folder, std::int32_t show, BOOL wait);

// Callers start processes through this, never through ShellLaunch by name.
extern const TShellLaunch ShellLaunchProc;

// The same request as ShellLaunch without waiting, but the started process's handle is handed to
// `process` instead of being closed, for a caller that waits for it in its own way. `process`
// stays empty when the shell started no process or returned no handle for it. `moreMask` adds
// request flags to SEE_MASK_NOCLOSEPROCESS; ShellLaunch adds none.
std::int32_t ShellLaunchKeepingProcess(HWND owner, const char* verb, const char* file, const char* parameters,
                                       const char* folder, std::int32_t show, platform::ScopedHandle& process,
                                       ULONG moreMask = 0);
