// Stand-in for the game executable in the end-to-end tests.
//
// It does only what the launcher can observe of the game: it reads "+set fs_game X" and
// "+condump F" from its command line, writes a prepared console dump to <current folder>\X\F,
// and appends one line per start to a log so a test can see every start, its command line,
// folder and show command. Environment variables (inherited through the shell launch) steer it:
//   HV_STANDIN_LOG       Windows path of the log file (no log without it)
//   HV_STANDIN_DUMP      Windows path of the file whose bytes become the dump (no dump without it)
//   HV_STANDIN_DELAY_MS  sleep before writing the dump, so a test can prove the launcher waits
//   HV_STANDIN_RELEASE   Windows path: after that sleep, a dump run makes the file <path>.waiting
//                        and waits until the file <path> exists (at most 60 s), so a test holds
//                        the launcher in its probe run for as long as it needs; when it gives up
//                        it makes <path>.gave-up, so that a slow test does not read as a fault
//   HV_STANDIN_NODUMP    "1": write no dump even when asked for one
//   HV_STANDIN_HOLD_MS   a run without +condump stays alive this long (the game "playing"), as its
//                        logged start and end show
//   HV_STANDIN_WINDOWS   "1": list the starting process's top-level windows at the start
//   HV_STANDIN_PLAY      Windows path: a run without +condump plays as a windowed game, in steps
//                        the test sets the pace of (each wait gives up after two minutes):
//                        starting up, with no window: makes <path>.starting, waits for <path>.show;
//                        playing: shows its window, asks each top-level window of the starting
//                        process (hidden ones too) for an answer, as a program broadcasting a
//                        message would, and makes <path>.playing holding "answered N of M";
//                        then handles its window's messages until <path>.quit exists
//   HV_STANDIN_END_SESSION "1": while playing as above, after <path>.playing, tell each top-level
//                        window of the starting process that the session ends (WM_QUERYENDSESSION,
//                        then WM_ENDSESSION with TRUE), as Windows does at log-off, and make
//                        <path>.session-ended holding "answered N of M" for the WM_ENDSESSION
//   HV_STANDIN_HANDOFF   "1": a run without +condump starts another stand-in with the same command
//                        line, folder and environment but for this variable, and ends at once
//                        without waiting for it, as a game that hands off to a process of its own;
//                        that one then runs as the variables above say
//
// Log line: ASCII, fields separated by tabs, each field "key=value", always in this order:
//   start end pid ppid debugged module cmdline cwd show use_show delay hold dump parent_windows bits
// Values are percent-escaped: every byte below 0x20, above 0x7E and '%' itself becomes %XX.
// module and cwd are UTF-8 (from the wide API); cmdline holds the exact ANSI command line bytes;
// dump is the Windows path written (UTF-8), "-" when none was written, or "error:<code>".
// delay and hold are the milliseconds slept before the dump and before ending.
// ppid is the starting process (the launcher for both runs); debugged must be 0: the UI driver
// debugs only the launcher, and a debugged game would die with its debugger. It asks Wine's server
// too: under QEMU 7.2 the server writes a 32-bit program's own flag one page off.
// parent_windows is "-" unless asked for; then the class names of the starting process's top-level
// windows, hidden ones too, in z order, each escaped and ',' as %2C, separated by ','.
// bits is the stand-in's own word size: the game is 32-bit, and so is the stand-in of the 32-bit build.
#include <windows.h>

#include "platform/ScopedHandle.h"
#include "tests/helpers/support.h"
#include <tlhelp32.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using FileHandle = platform::ScopedHandle;

std::optional<std::wstring> Environment(const wchar_t* name) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

bool FileThere(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits until the test creates the file, doing `meanwhile` between looks, and gives up after
// giveUpMs: a test that never creates it costs that time, not a hang. True when the file came.
template <typename Meanwhile>
bool AwaitFile(const std::wstring& path, DWORD giveUpMs, Meanwhile meanwhile) {
    const ULONGLONG giveUp = GetTickCount64() + giveUpMs;
    while (!FileThere(path)) {
        if (GetTickCount64() >= giveUp) return false;
        meanwhile();
        Sleep(20);
    }
    return true;
}

// Holds the probe run until the test creates the release file, a minute at most.
void AwaitRelease() {
    const auto release = Environment(L"HV_STANDIN_RELEASE");
    if (!release || release->empty()) return;
    helpers::WriteToFile(*release + L".waiting", "");
    if (!AwaitFile(*release, 60000, [] {})) helpers::WriteToFile(*release + L".gave-up", "");
}

DWORD EnvironmentMs(const wchar_t* name) {
    auto value = Environment(name);
    if (!value || value->empty()) return 0;
    wchar_t* end = nullptr;
    unsigned long ms = wcstoul(value->c_str(), &end, 10);
    return static_cast<DWORD>(ms);
}

std::string Escaped(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c > 0x7E || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The game's own command line handling splits the arguments at blanks; the program name in
// front may be quoted and contain blanks.
std::vector<std::string> ArgumentTokens(const char* commandLine) {
    const char* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && !IsBlank(*p)) ++p;
    }
    std::vector<std::string> tokens;
    while (*p) {
        while (IsBlank(*p)) ++p;
        const char* start = p;
        while (*p && !IsBlank(*p)) ++p;
        if (p != start) tokens.emplace_back(start, p);
    }
    return tokens;
}

bool SameText(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

struct GameCommands {
    std::optional<std::string> fsGame;
    std::optional<std::string> condump;
};

GameCommands ParseCommands(const std::vector<std::string>& tokens) {
    GameCommands commands;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (SameText(tokens[i], "+set") && i + 2 < tokens.size() && SameText(tokens[i + 1], "fs_game")) {
            commands.fsGame = tokens[i + 2];
            i += 2;
        } else if (SameText(tokens[i], "+condump") && i + 1 < tokens.size()) {
            commands.condump = tokens[i + 1];
            i += 1;
        }
    }
    return commands;
}

std::wstring CurrentFolder() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(n, L'\0');
    n = GetCurrentDirectoryW(n, folder.data());
    folder.resize(n);
    return folder;
}

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// Starts another stand-in as this one was started, without HV_STANDIN_HANDOFF, and lets it run.
void HandOff() {
    SetEnvironmentVariableW(L"HV_STANDIN_HANDOFF", nullptr);
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const std::wstring module = ModulePath();
    if (!CreateProcessW(module.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return;
    const FileHandle process(started.hProcess);
    const FileHandle thread(started.hThread);
}

// The fixture's bytes; nullopt with the failing call's error code.
std::optional<std::string> ReadFixture(const std::wstring& path, DWORD& error) {
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (file.valid() && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
    error = GetLastError();
    return std::nullopt;
}

std::string WriteDump(const GameCommands& commands) {
    if (!commands.condump) return "-";
    if (auto flag = Environment(L"HV_STANDIN_NODUMP"); flag && *flag == L"1") return "-";
    auto fixture = Environment(L"HV_STANDIN_DUMP");
    if (!fixture || fixture->empty()) return "-";
    // The game writes its dump into the mod folder it runs with, the base folder without one.
    std::wstring target = CurrentFolder();
    if (target.empty() || target.back() != L'\\') target += L'\\';
    target += commands.fsGame ? helpers::Widen(*commands.fsGame) : std::wstring(L"baseef");
    target += L'\\';
    target += helpers::Widen(*commands.condump);
    // The dump is copied byte for byte.
    DWORD error = ERROR_SUCCESS;
    const std::optional<std::string> bytes = ReadFixture(*fixture, error);
    if (bytes) error = helpers::WriteToFile(target, *bytes);
    if (error != ERROR_SUCCESS) return "error:" + std::to_string(error);
    return helpers::Narrow(target, CP_UTF8);
}

DWORD ParentProcessId() {
    FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    return 0;
}

struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { FreeLibrary(h); }
};

// user32 is loaded only when the windows are asked for, so that an ordinary start of the stand-in
// costs what it did: the benchmark times the launchers against the game's starts.
class ParentWindows {
public:
    explicit ParentWindows(DWORD parent) : parent_(parent) {}

    std::string List() {
        const platform::ScopedResource<LibraryTraits> user32(LoadLibraryW(L"user32.dll"));
        if (!user32.valid()) return "error:" + std::to_string(GetLastError());
        enumWindows_ = Function<EnumWindowsFunction>(user32.get(), "EnumWindows");
        threadProcessId_ = Function<ThreadProcessIdFunction>(user32.get(), "GetWindowThreadProcessId");
        className_ = Function<ClassNameFunction>(user32.get(), "GetClassNameA");
        if (!enumWindows_ || !threadProcessId_ || !className_) return "error:no user32 functions";
        enumWindows_(&ParentWindows::Visit, reinterpret_cast<LPARAM>(this));
        return list_;
    }

private:
    using EnumWindowsFunction = BOOL(WINAPI*)(WNDENUMPROC, LPARAM);
    using ThreadProcessIdFunction = DWORD(WINAPI*)(HWND, DWORD*);
    using ClassNameFunction = int(WINAPI*)(HWND, char*, int);

    template <typename F>
    static F Function(HMODULE module, const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    static BOOL CALLBACK Visit(HWND window, LPARAM self) {
        reinterpret_cast<ParentWindows*>(self)->Add(window);
        return TRUE;
    }

    void Add(HWND window) {
        DWORD owner = 0;
        threadProcessId_(window, &owner);
        if (owner != parent_) return;
        char name[256];
        const int length = className_(window, name, sizeof name);
        std::string escaped;
        for (const char c : Escaped(std::string(name, length > 0 ? static_cast<size_t>(length) : 0)))
            escaped += c == ',' ? std::string("%2C") : std::string(1, c);
        if (!first_) list_ += ',';
        list_ += escaped;
        first_ = false;
    }

    DWORD parent_;
    EnumWindowsFunction enumWindows_ = nullptr;
    ThreadProcessIdFunction threadProcessId_ = nullptr;
    ClassNameFunction className_ = nullptr;
    std::string list_;
    bool first_ = true;
};

// The final run as a game with a window (HV_STANDIN_PLAY). user32 is loaded here alone, as above.
class WindowedPlay {
public:
    WindowedPlay(std::wstring steps, DWORD parent) : steps_(std::move(steps)), parent_(parent) {}

    void Run() {
        helpers::WriteToFile(steps_ + L".starting", "");
        AwaitFile(steps_ + L".show", kStepGiveUpMs, [] {});
        const platform::ScopedResource<LibraryTraits> user32(LoadLibraryW(L"user32.dll"));
        if (!user32.valid() || !Resolve(user32.get())) {
            helpers::WriteToFile(steps_ + L".playing", "error:no user32 functions");
            return;
        }
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = defWindowProc_;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"HalvernStandinGame";
        registerClass_(&windowClass);
        const HWND window = createWindow_(0, windowClass.lpszClassName, L"Stand-in game", WS_OVERLAPPEDWINDOW,
                                          CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                          windowClass.hInstance, nullptr);
        showWindow_(window, SW_SHOWNORMAL);
        helpers::WriteToFile(steps_ + L".playing", AnswersOfParent());
        if (const auto ending = Environment(L"HV_STANDIN_END_SESSION"); ending && *ending == L"1")
            helpers::WriteToFile(steps_ + L".session-ended", EndSessionOfParent());
        AwaitFile(steps_ + L".quit", kStepGiveUpMs, [this] {
            MSG message;
            while (peekMessage_(&message, nullptr, 0, 0, PM_REMOVE)) dispatchMessage_(&message);
        });
        destroyWindow_(window);
    }

private:
    static constexpr DWORD kStepGiveUpMs = 120000;

    template <typename F>
    static F Function(HMODULE module, const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    bool Resolve(HMODULE user32) {
        registerClass_ = Function<decltype(registerClass_)>(user32, "RegisterClassW");
        createWindow_ = Function<decltype(createWindow_)>(user32, "CreateWindowExW");
        defWindowProc_ = Function<decltype(defWindowProc_)>(user32, "DefWindowProcW");
        showWindow_ = Function<decltype(showWindow_)>(user32, "ShowWindow");
        destroyWindow_ = Function<decltype(destroyWindow_)>(user32, "DestroyWindow");
        peekMessage_ = Function<decltype(peekMessage_)>(user32, "PeekMessageW");
        dispatchMessage_ = Function<decltype(dispatchMessage_)>(user32, "DispatchMessageW");
        enumWindows_ = Function<decltype(enumWindows_)>(user32, "EnumWindows");
        threadProcessId_ = Function<decltype(threadProcessId_)>(user32, "GetWindowThreadProcessId");
        sendMessageTimeout_ = Function<decltype(sendMessageTimeout_)>(user32, "SendMessageTimeoutW");
        return registerClass_ && createWindow_ && defWindowProc_ && showWindow_ && destroyWindow_ && peekMessage_ &&
               dispatchMessage_ && enumWindows_ && threadProcessId_ && sendMessageTimeout_;
    }

    // Each window of the starting process gets a message that needs no more than its thread's
    // attention; one that does not answer within five seconds keeps a broadcaster waiting.
    std::string AnswersOfParent() {
        enumWindows_(&WindowedPlay::Visit, reinterpret_cast<LPARAM>(this));
        int answered = 0;
        for (const HWND window : parentWindows_) {
            DWORD_PTR result = 0;
            if (sendMessageTimeout_(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) ++answered;
        }
        return "answered " + std::to_string(answered) + " of " + std::to_string(parentWindows_.size());
    }

    // What Windows sends every top-level window at log-off, once each has agreed to end.
    std::string EndSessionOfParent() {
        int answered = 0;
        for (const HWND window : parentWindows_) {
            DWORD_PTR result = 0;
            sendMessageTimeout_(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &result);
            if (sendMessageTimeout_(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &result)) ++answered;
        }
        return "answered " + std::to_string(answered) + " of " + std::to_string(parentWindows_.size());
    }

    static BOOL CALLBACK Visit(HWND window, LPARAM self) {
        auto* play = reinterpret_cast<WindowedPlay*>(self);
        DWORD owner = 0;
        play->threadProcessId_(window, &owner);
        if (owner == play->parent_) play->parentWindows_.push_back(window);
        return TRUE;
    }

    std::wstring steps_;
    DWORD parent_;
    std::vector<HWND> parentWindows_;
    ATOM(WINAPI* registerClass_)(const WNDCLASSW*) = nullptr;
    HWND(WINAPI* createWindow_)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                LPVOID) = nullptr;
    WNDPROC defWindowProc_ = nullptr;
    BOOL(WINAPI* showWindow_)(HWND, int) = nullptr;
    BOOL(WINAPI* destroyWindow_)(HWND) = nullptr;
    BOOL(WINAPI* peekMessage_)(MSG*, HWND, UINT, UINT, UINT) = nullptr;
    LRESULT(WINAPI* dispatchMessage_)(const MSG*) = nullptr;
    BOOL(WINAPI* enumWindows_)(WNDENUMPROC, LPARAM) = nullptr;
    DWORD(WINAPI* threadProcessId_)(HWND, DWORD*) = nullptr;
    LRESULT(WINAPI* sendMessageTimeout_)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) = nullptr;
};

bool BeingDebugged() {
    BOOL remote = FALSE;
    return IsDebuggerPresent() || (CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote) && remote);
}

void AppendLog(const std::string& line) {
    auto path = Environment(L"HV_STANDIN_LOG");
    if (!path || path->empty()) return;
    helpers::WriteToFile(*path, line, helpers::WriteMode::Append);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const ULONGLONG start = GetTickCount64();
    const char* commandLine = GetCommandLineA();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);

    const DWORD parent = ParentProcessId();
    std::string parentWindows = "-";
    if (auto asked = Environment(L"HV_STANDIN_WINDOWS"); asked && *asked == L"1")
        parentWindows = ParentWindows(parent).List();

    const GameCommands commands = ParseCommands(ArgumentTokens(commandLine));
    std::string dump = "-";
    DWORD delay = 0;
    DWORD hold = 0;
    if (commands.condump) {
        delay = EnvironmentMs(L"HV_STANDIN_DELAY_MS");
        Sleep(delay);
        AwaitRelease();
        dump = WriteDump(commands);
    } else if (auto handOff = Environment(L"HV_STANDIN_HANDOFF"); handOff && *handOff == L"1") {
        HandOff();
    } else if (auto steps = Environment(L"HV_STANDIN_PLAY"); steps && !steps->empty()) {
        WindowedPlay(*steps, parent).Run();
    } else {
        hold = EnvironmentMs(L"HV_STANDIN_HOLD_MS");
        Sleep(hold);
        // The tick count the log reports moves in steps (Wine's server updates it as it runs), so
        // it can show a Sleep as a few milliseconds short: the game plays until it shows the hold.
        while (GetTickCount64() - start < hold) Sleep(5);
    }

    std::string line;
    line += "start=" + std::to_string(start);
    line += "\tend=" + std::to_string(GetTickCount64());
    line += "\tpid=" + std::to_string(GetCurrentProcessId());
    line += "\tppid=" + std::to_string(parent);
    line += "\tdebugged=" + std::string(BeingDebugged() ? "1" : "0");
    line += "\tmodule=" + Escaped(helpers::Narrow(ModulePath(), CP_UTF8));
    line += "\tcmdline=" + Escaped(commandLine);
    line += "\tcwd=" + Escaped(helpers::Narrow(CurrentFolder(), CP_UTF8));
    line += "\tshow=" + std::to_string(startup.wShowWindow);
    line += "\tuse_show=" + std::string((startup.dwFlags & STARTF_USESHOWWINDOW) ? "1" : "0");
    line += "\tdelay=" + std::to_string(delay);
    line += "\thold=" + std::to_string(hold);
    line += "\tdump=" + Escaped(dump);
    line += "\tparent_windows=" + parentWindows;
    line += "\tbits=" + std::to_string(sizeof(void*) * 8);
    line += "\r\n";
    AppendLog(line);
    return 0;
}
