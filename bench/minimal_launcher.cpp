// The least a launcher must do to start the game the way HalvernLauncher does, and nothing else:
// the hidden probe run with its wait, reading the console dump it leaves, and the final start.
// The benchmark runs it in the same game folder as the real launcher, so the difference between
// the two is what the real launcher's own machinery (window, memo, checks) costs.
//
// Built a second time with HV_OWNER_WINDOW (minimal_owner.exe): the same program plus the one thing
// the launcher must do before its probe run beyond the job itself, a hidden top-level window that
// owns both launches. The difference between the two builds is what that window costs the start.
//
// Exit codes: 0 the game was started; 2 the probe could not be started; 3 no dump, or none
// naming com_hunkmegs; 5 the final start failed.
#include <windows.h>

#include "platform/ScopedHandle.h"
#include <shellapi.h>

#include <cstring>

// Plain Win32 without the C++ library, so that its size is the floor a launcher starts from.
namespace {

constexpr char kModExecutable[] = "halvern\\stvoy.exe";
constexpr char kConsoleDump[] = "halvern\\test.txt";
constexpr char kProbeCommandLine[] = "+set fs_game halvern +com_hunkmegs +condump test.txt +quit";
constexpr char kFinalCommandLine[] = "+set fs_game halvern";
constexpr char kQuotedName[] = "\"com_hunkmegs\"";

using Handle = platform::ScopedHandle;

class Buffer {
public:
    explicit Buffer(SIZE_T size) noexcept : data_(static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1))) {}
    ~Buffer() {
        if (data_) HeapFree(GetProcessHeap(), 0, data_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    char* get() const noexcept { return data_; }

private:
    char* data_;
};

// The folder of this program with its trailing backslash; false when the path does not fit.
bool ProgramFolder(char (&folder)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    DWORD cut = length;
    while (cut > 0 && folder[cut - 1] != '\\' && folder[cut - 1] != ':') --cut;
    folder[cut] = '\0';
    return true;
}

#ifdef HV_OWNER_WINDOW
// Zero-sized and never shown, like the launcher's application window; null when it cannot be made.
HWND CreateOwnerWindow() {
    WNDCLASSEXA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "MinimalOwner";
    RegisterClassExA(&windowClass);
    return CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, nullptr,
                           nullptr, windowClass.hInstance, nullptr);
}
#endif

// The same request as the launcher's: shell "open", hidden, in the launcher's folder.
bool Launch(HWND owner, const char* folder, const char* parameters, bool wait) {
    SHELLEXECUTEINFOA request;
    ZeroMemory(&request, sizeof request);
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOCLOSEPROCESS;
    request.hwnd = owner;
    request.lpVerb = "open";
    request.lpFile = kModExecutable;
    request.lpParameters = parameters;
    request.lpDirectory = folder;
    request.nShow = SW_HIDE;
    if (!ShellExecuteExA(&request)) return false;
    const Handle process(request.hProcess);
    if (wait) WaitForSingleObject(process.get(), INFINITE);
    return true;
}

// Reads the whole dump and reports whether the quoted name is in it: one pass over the bytes,
// as any reader of the value must make (the value itself is the benchmark's business: 64).
bool DumpNamesSetting(const char* path) {
    const Handle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart > MAXDWORD / 2) return false;
    const Buffer bytes(static_cast<SIZE_T>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.get() || !ReadFile(file.get(), bytes.get(), static_cast<DWORD>(size.QuadPart), &read, nullptr))
        return false;
    const DWORD nameLength = sizeof kQuotedName - 1;
    for (DWORD at = 0; at + nameLength <= read; ++at)
        if (std::memcmp(bytes.get() + at, kQuotedName, nameLength) == 0) return true;
    return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char folder[MAX_PATH];
    char dumpPath[MAX_PATH + sizeof kConsoleDump];
    if (!ProgramFolder(folder)) return 2;
    lstrcpyA(dumpPath, folder);
    lstrcatA(dumpPath, kConsoleDump);
    DeleteFileA(dumpPath);

#ifdef HV_OWNER_WINDOW
    const platform::ScopedWindow ownerWindow(CreateOwnerWindow());
    const HWND owner = ownerWindow.get();
#else
    const HWND owner = nullptr;
#endif
    if (!Launch(owner, folder, kProbeCommandLine, true)) return 2;
    const bool named = DumpNamesSetting(dumpPath);
    DeleteFileA(dumpPath);
    if (!named) return 3;

    return Launch(owner, folder, kFinalCommandLine, false) ? 0 : 5;
}
