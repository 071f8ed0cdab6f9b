#include "shell/ShellApiEx.h"

#include <shellapi.h>

#if defined(__i386__)
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the 32-bit shell request record is 60 bytes");
#endif

namespace {

// The shell's request: the process handle is asked for in every case, and is the caller's to close
// when the call reports success.
bool ShellExecuteRequest(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                         std::int32_t show, SHELLEXECUTEINFOA& request) {
    ZeroMemory(&request, sizeof request);
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS;
    request.hwnd = owner;
    request.lpVerb = verb;
    request.lpFile = file;
    request.lpParameters = parameters;
    request.lpDirectory = folder;
    request.nShow = show;
    return ShellExecuteExA(&request) != FALSE;
}

std::int32_t InstanceCode(const SHELLEXECUTEINFOA& request) {
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(request.hInstApp));
}

}  // namespace

std::int32_t ShellLaunch(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                         std::int32_t show, BOOL wait) {
    SHELLEXECUTEINFOA request;
    if (ShellExecuteRequest(owner, verb, file, parameters, folder, show, request)) {
        // Owned from here on, so the handle is closed also when the wait is left by an error.
        const platform::ScopedHandle process(request.hProcess);
        if (wait) WaitForSingleObject(process.get(), INFINITE);
    }
    return InstanceCode(request);
}

extern const TShellLaunch ShellLaunchProc = &ShellLaunch;

std::int32_t ShellLaunchKeepingProcess(HWND owner, const char* verb, const char* file, const char* parameters,
                                       const char* folder, std::int32_t show, platform::ScopedHandle& process) {
    SHELLEXECUTEINFOA request;
    process.reset(ShellExecuteRequest(owner, verb, file, parameters, folder, show, request) ? request.hProcess
                                                                                              : nullptr);
    return InstanceCode(request);
}
