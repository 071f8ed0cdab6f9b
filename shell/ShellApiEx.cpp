/*
 * Both launchers send one SHELLEXECUTEINFOA request and return its hInstApp as the result code.
 * ShellLaunch goes through ShellLaunchKeepingProcess with a local owner, waits on the handle if
 * asked, and closes it on return.
 */
#include "shell/ShellApiEx.h"

#include <shellapi.h>

#if defined(__i386__)
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the 32-bit shell request record is 60 bytes");
#endif

std::int32_t ShellLaunchKeepingProcess(HWND owner, const char* verb, const char* file, const char* parameters,
                                       const char* folder, std::int32_t show, platform::ScopedHandle& process,
                                       ULONG moreMask) {
    SHELLEXECUTEINFOA request;
    // Zeroing also presets hInstApp, so the code returned is 0 if the shell never writes it.
    ZeroMemory(&request, sizeof request);
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS | moreMask;
    request.hwnd = owner;
    request.lpVerb = verb;
    request.lpFile = file;
    request.lpParameters = parameters;
    request.lpDirectory = folder;
    request.nShow = show;
    // Whatever handle the caller's owner held before is closed here, even when the launch fails.
    process.reset(ShellExecuteExA(&request) ? request.hProcess : nullptr);
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(request.hInstApp));
}

std::int32_t ShellLaunch(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                         std::int32_t show, BOOL wait) {
    // Owned here, so the handle is closed also when the wait is left by an error.
    platform::ScopedHandle process;
    const std::int32_t code = ShellLaunchKeepingProcess(owner, verb, file, parameters, folder, show, process);
    // A successful launch can yield no process handle, and then there is no wait.
    if (wait && process.valid()) WaitForSingleObject(process.get(), INFINITE);
    return code;
}

extern const TShellLaunch ShellLaunchProc = &ShellLaunch;
