// UI driver for the end-to-end tests: starts a program the way a user would, watches what it
// shows and answers it, and writes everything it saw to a JSON report.
//
//   ui_driver.exe --launcher <exe> --cwd <folder> --show <n> --report <file>
//                 [--timeout-ms N] [--close-window] [--restore-app] [--keep-box-ms N]
//
// The program runs as a debuggee of this driver (only itself, never the processes it starts) so
// that every MessageBoxA call can be seen with its exact arguments: an int3 on user32's
// MessageBoxA stops the caller, the arguments are copied out of its registers and memory, and
// the original byte is stepped over before the trap is set again. The program may be a 64-bit
// or a 32-bit one (natively or under an emulator, by the Wine route; tests/helpers/debuggee.h
// tells how its memory is reached). Alongside, every top-level window of the process is polled; message
// boxes are answered with OK, and the launcher's own window can be closed (or first restored
// from the minimised application window).
//
// Report strings taken from ANSI text carry each byte >= 0x80 as \u00XX, so a reader that
// encodes them as Latin-1 gets the exact bytes back; paths given to the driver are plain UTF-16.
// Exit code: 0 report written, 2 bad arguments, 3 the program could not be started, 4 the report
// could not be written.
#include <windows.h>

#include "platform/ScopedHandle.h"
#include "tests/helpers/debuggee.h"
#include "tests/helpers/support.h"
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Small utilities

using Handle = platform::ScopedHandle;
using helpers::Json;

// The program's own arguments, parsed by the system from its wide command line.
class ArgumentList {
public:
    ArgumentList() noexcept : argv_(CommandLineToArgvW(GetCommandLineW(), &argc_)) {}
    int size() const noexcept { return argv_.valid() ? argc_ : 0; }
    const wchar_t* operator[](int i) const noexcept { return argv_.get()[i]; }

private:
    int argc_ = 0;
    platform::ScopedResource<helpers::LocalMemoryTraits<LPWSTR*>> argv_;
};

// The window's own text as the window manager keeps it; never sends a message, so it cannot
// block on a program that is busy or stopped in the debugger.
std::string WindowText(HWND hwnd) {
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        int n = InternalGetWindowText(hwnd, buffer.data(), static_cast<int>(buffer.size()));
        if (n < static_cast<int>(buffer.size()) - 1) return helpers::Narrow(std::wstring_view(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 4);
    }
}

std::string ClassName(HWND hwnd) {
    char name[256] = {};
    int n = GetClassNameA(hwnd, name, sizeof name);
    return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

// Text held by a control itself (an edit control keeps its text outside the window manager).
std::optional<std::string> ControlText(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 500, &length)) return std::nullopt;
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 500, &copied))
        return std::nullopt;
    text.resize(copied < text.size() ? copied : text.size() - 1);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Options

struct Options {
    std::wstring launcher;
    std::wstring cwd;
    std::wstring report;
    int show = SW_SHOWNORMAL;
    ULONGLONG timeoutMs = 30000;
    bool closeWindow = false;
    bool restoreApp = false;
    ULONGLONG keepBoxMs = 0;
};

std::optional<Options> ParseOptions(const ArgumentList& args) {
    Options options;
    bool haveShow = false;
    for (int i = 1; i < args.size(); ++i) {
        std::wstring name = args[i];
        auto value = [&]() -> const wchar_t* { return i + 1 < args.size() ? args[++i] : nullptr; };
        auto number = [&](auto& target) {
            const wchar_t* text = value();
            if (!text || !*text) return false;
            wchar_t* end = nullptr;
            target = static_cast<std::remove_reference_t<decltype(target)>>(wcstoll(text, &end, 10));
            return *end == L'\0';
        };
        if (name == L"--launcher" || name == L"--cwd" || name == L"--report") {
            const wchar_t* text = value();
            if (!text) return std::nullopt;
            (name == L"--launcher" ? options.launcher : name == L"--cwd" ? options.cwd : options.report) = text;
        } else if (name == L"--show") {
            if (!number(options.show)) return std::nullopt;
            haveShow = true;
        } else if (name == L"--timeout-ms") {
            if (!number(options.timeoutMs)) return std::nullopt;
        } else if (name == L"--keep-box-ms") {
            if (!number(options.keepBoxMs)) return std::nullopt;
        } else if (name == L"--close-window") {
            options.closeWindow = true;
        } else if (name == L"--restore-app") {
            options.restoreApp = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.launcher.empty() || options.cwd.empty() || options.report.empty() || !haveShow)
        return std::nullopt;
    return options;
}

// ---------------------------------------------------------------------------------------------
// The MessageBoxA trap

struct MessageBoxCall {
    ULONGLONG ms = 0;
    DWORD thread = 0;
    HWND owner = nullptr;
    bool ownerIsWindow = false;
    std::string ownerClass;
    std::string ownerText;
    std::optional<std::string> caption;
    std::optional<std::string> text;
    UINT type = 0;
};

// The registers of a thread stopped at the trap: the native context for a 64-bit program, the
// WOW64 one for a 32-bit program.
class StoppedThread {
public:
    StoppedThread(DWORD threadId, bool is32Bit)
        : thread_(OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId)),
          is32Bit_(is32Bit) {
        native_.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        wow64_.ContextFlags = WOW64_CONTEXT_CONTROL | WOW64_CONTEXT_INTEGER;
        read_ = thread_.valid() && (is32Bit_ ? Wow64GetThreadContext(thread_.get(), &wow64_)
                                             : GetThreadContext(thread_.get(), &native_));
    }

    bool read() const noexcept { return read_; }

    // The four arguments: in registers for x86_64; for stdcall they follow the return address on
    // the stack.
    bool Arguments(const debuggee::DebuggeeMemory& memory, uintptr_t (&arguments)[4]) const {
        if (!is32Bit_) {
            const DWORD64 registers[4] = {native_.Rcx, native_.Rdx, native_.R8, native_.R9};
            for (int i = 0; i < 4; ++i) arguments[i] = static_cast<uintptr_t>(registers[i]);
            return true;
        }
        DWORD stack[4] = {};
        if (!memory.Read(uintptr_t{wow64_.Esp} + 4, stack, sizeof stack)) return false;
        for (int i = 0; i < 4; ++i) arguments[i] = stack[i];
        return true;
    }

    // Resumes at `address` for exactly one instruction.
    bool StepFrom(uintptr_t address) {
        constexpr DWORD kTrapFlag = 0x100;
        if (is32Bit_) {
            wow64_.Eip = static_cast<DWORD>(address);
            wow64_.EFlags |= kTrapFlag;
            return Wow64SetThreadContext(thread_.get(), &wow64_);
        }
        native_.Rip = address;
        native_.EFlags |= kTrapFlag;
        return SetThreadContext(thread_.get(), &native_);
    }

private:
    Handle thread_;
    bool is32Bit_;
    bool read_ = false;
    CONTEXT native_{};
    WOW64_CONTEXT wow64_{};
};

// What a 64-bit debugger may be told of a 32-bit program's int3 and single step.
constexpr DWORD kWow64Breakpoint = 0x4000001F;  // STATUS_WX86_BREAKPOINT
constexpr DWORD kWow64SingleStep = 0x4000001E;  // STATUS_WX86_SINGLE_STEP

class MessageBoxTrap {
public:
    MessageBoxTrap(HANDLE process, ULONGLONG startTick) : memory_(process), startTick_(startTick) {}

    // The program's own image tells its word size and where its memory can be read.
    void OnProcessCreated(const CREATE_PROCESS_DEBUG_INFO& info) {
        debuggee::ImageFile image(info.hFile);
        is32Bit_ = image.is32Bit();
        if (!image.valid()) error_ = "cannot read the program's image file";
        else if (!memory_.Locate(reinterpret_cast<uintptr_t>(info.lpBaseOfImage), image))
            error_ = "the program's image headers are not found in its memory";
        else if (memory_.distance() != 0 && !memory_.MarkDebugged(reinterpret_cast<uintptr_t>(info.lpBaseOfImage)))
            error_ = "cannot tell the program that it is debugged";
        else located_ = true;
    }

    // Sets the trap as soon as user32 is mapped, before any code of it runs: the function's
    // address comes from the DLL's own export table, and the bytes there must be the file's.
    void OnDllLoaded(const LOAD_DLL_DEBUG_INFO& info) {
        if (address_ != 0 || !located_) return;
        debuggee::ImageFile image(info.hFile);
        if (lstrcmpiA(image.ExportedName().c_str(), "user32.dll") != 0) return;
        const uintptr_t base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        const std::optional<DWORD> rva = image.ExportRva("MessageBoxA");
        if (!rva) {
            error_ = "MessageBoxA is not among user32's exports";
            return;
        }
        const uintptr_t address = base + *rva;
        const std::optional<std::vector<BYTE>> expected = image.BytesAt(*rva, 8);
        std::vector<BYTE> found(8);
        if (!expected || !memory_.Read(address, found.data(), found.size())) {
            error_ = "cannot read MessageBoxA in the process (" + std::to_string(GetLastError()) + ")";
            return;
        }
        if (found != *expected) {
            error_ = "MessageBoxA in the process differs from user32's file";
            return;
        }
        original_ = found[0];
        if (!memory_.WriteByte(address, 0xCC)) {
            error_ = "cannot write the trap (" + std::to_string(GetLastError()) + ")";
            return;
        }
        address_ = address;
        userBase_ = base;
        armed_ = true;
        error_.clear();
    }

    DWORD OnException(const DEBUG_EVENT& event) {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        const auto at = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT || record.ExceptionCode == kWow64Breakpoint) {
            if (armed_ && (at == address_ || at == address_ + 1)) {
                OnHit(event.dwThreadId);
                return DBG_CONTINUE;
            }
            if (!loaderBreakSeen_) {
                // The loader's own breakpoint (a 32-bit program under QEMU 7.2 shows it only once
                // MarkDebugged has told it that it is debugged).
                loaderBreakSeen_ = true;
                return DBG_CONTINUE;
            }
            return DBG_EXCEPTION_NOT_HANDLED;
        }
        if ((record.ExceptionCode == EXCEPTION_SINGLE_STEP || record.ExceptionCode == kWow64SingleStep) &&
            stepping_ == event.dwThreadId) {
            stepping_ = 0;
            if (memory_.WriteByte(address_, 0xCC)) armed_ = true;
            else error_ = "cannot re-arm the trap";
            return DBG_CONTINUE;
        }
        return DBG_EXCEPTION_NOT_HANDLED;
    }

    const std::vector<MessageBoxCall>& calls() const noexcept { return calls_; }

    void Report(Json& json) const {
        json.Key("debugger").Open('{');
        json.Key("bits").Int(is32Bit_ ? 32 : 64);
        json.Key("memory_distance").UInt(memory_.distance());
        json.Key("loader_breakpoint").Bool(loaderBreakSeen_);
        json.Key("trap_set").Bool(address_ != 0);
        json.Key("user32_base").UInt(userBase_);
        json.Key("trap_address").UInt(address_);
        json.Key("hits").UInt(hits_);
        json.Key("error").Ansi(error_);
        json.Close('}');
    }

private:
    void OnHit(DWORD threadId) {
        ++hits_;
        StoppedThread thread(threadId, is32Bit_);
        uintptr_t arguments[4] = {};
        if (!thread.read() || !thread.Arguments(memory_, arguments)) {
            error_ = "cannot read the caller's arguments (" + std::to_string(GetLastError()) + ")";
            // Without the registers the call cannot be resumed correctly; leave the trap off.
            memory_.WriteByte(address_, original_);
            armed_ = false;
            return;
        }
        MessageBoxCall call;
        call.ms = GetTickCount64() - startTick_;
        call.thread = threadId;
        call.owner = reinterpret_cast<HWND>(arguments[0]);
        call.text = memory_.String(arguments[1]);
        call.caption = memory_.String(arguments[2]);
        call.type = static_cast<UINT>(arguments[3]);
        call.ownerIsWindow = call.owner && IsWindow(call.owner);
        if (call.ownerIsWindow) {
            call.ownerClass = ClassName(call.owner);
            call.ownerText = WindowText(call.owner);
        }
        calls_.push_back(std::move(call));

        // Put the original byte back, run that one instruction, then set the trap again.
        memory_.WriteByte(address_, original_);
        armed_ = false;
        if (thread.StepFrom(address_)) stepping_ = threadId;
        else error_ = "cannot single-step the caller (" + std::to_string(GetLastError()) + ")";
    }

    debuggee::DebuggeeMemory memory_;
    ULONGLONG startTick_;
    bool is32Bit_ = false;
    bool located_ = false;
    uintptr_t address_ = 0;
    uintptr_t userBase_ = 0;
    BYTE original_ = 0;
    bool armed_ = false;
    bool loaderBreakSeen_ = false;
    DWORD stepping_ = 0;
    unsigned hits_ = 0;
    std::string error_;
    std::vector<MessageBoxCall> calls_;
};
// ---------------------------------------------------------------------------------------------
// Window observation

constexpr const char* kFormClass = "TForm1";
constexpr const char* kApplicationClass = "HalvernApplication";
constexpr const char* kDialogClass = "#32770";
constexpr ULONGLONG kFormShownMs = 200;
constexpr ULONGLONG kIconicStableMs = 150;
constexpr size_t kHistoryLimit = 400;

struct WindowState {
    std::string text;
    HWND owner = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    bool visible = false;
    bool iconic = false;
    bool zoomed = false;
    RECT rect{};
    RECT client{};

    bool operator==(const WindowState& o) const {
        return text == o.text && owner == o.owner && style == o.style && exStyle == o.exStyle &&
               visible == o.visible && iconic == o.iconic && zoomed == o.zoomed && EqualRect(&rect, &o.rect) &&
               EqualRect(&client, &o.client);
    }
    bool operator!=(const WindowState& o) const { return !(*this == o); }

    static WindowState Of(HWND hwnd) {
        WindowState s;
        s.text = WindowText(hwnd);
        s.owner = GetWindow(hwnd, GW_OWNER);
        s.style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        s.exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        // A top-level window is visible, minimized or maximized exactly when its style says so
        // (its parent, the desktop, is always visible). Taken from the one style read, the state is
        // one snapshot, and the poll makes three fewer calls to Wine's server.
        s.visible = (s.style & WS_VISIBLE) != 0;
        s.iconic = (s.style & WS_MINIMIZE) != 0;
        s.zoomed = (s.style & WS_MAXIMIZE) != 0;
        GetWindowRect(hwnd, &s.rect);
        GetClientRect(hwnd, &s.client);
        return s;
    }

    void Write(Json& json) const {
        json.Key("text").Ansi(text);
        json.Key("owner").Hwnd(owner);
        json.Key("style").UInt(style);
        json.Key("exstyle").UInt(exStyle);
        json.Key("visible").Bool(visible);
        json.Key("iconic").Bool(iconic);
        json.Key("zoomed").Bool(zoomed);
        json.Key("rect").Rect(rect);
        json.Key("client_size").Open('[').Int(client.right - client.left).Int(client.bottom - client.top).Close(']');
    }
};

struct WindowRecord {
    HWND hwnd = nullptr;
    std::string className;
    WindowState state;
    bool everVisible = false;
    bool everIconic = false;
    bool everZoomed = false;
    ULONGLONG firstSeen = 0;
    ULONGLONG lastSeen = 0;
    bool present = true;
    std::optional<ULONGLONG> goneAt;  // first poll that missed it
    ULONGLONG visibleSince = 0;       // 0 while hidden
    std::vector<std::pair<ULONGLONG, WindowState>> history;
};

struct MemoState {
    HWND hwnd = nullptr;
    std::string className;
    std::optional<std::string> text;
    DWORD style = 0;
    DWORD exStyle = 0;
    bool visible = false;
    RECT rect{};  // in the form's client coordinates
};

struct FormSnapshot {
    ULONGLONG ms = 0;
    HWND hwnd = nullptr;
    WindowState state;
    std::optional<MemoState> memo;
    bool closedByDriver = false;
};

struct DialogRecord {
    HWND hwnd = nullptr;
    ULONGLONG firstVisible = 0;
    ULONGLONG answeredAt = 0;
    unsigned answers = 0;
    std::string caption;
    std::string text;
    HWND owner = nullptr;
    std::vector<std::string> buttons;
};

struct RestoreRecord {
    ULONGLONG ms = 0;
    HWND application = nullptr;
    WindowState applicationState;
    bool formVisible = false;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
    auto* target = reinterpret_cast<std::pair<DWORD, std::vector<HWND>*>*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == target->first) target->second->push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectChildren(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

std::optional<MemoState> ReadMemo(HWND form) {
    std::vector<HWND> children;
    EnumChildWindows(form, CollectChildren, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (GetParent(child) != form || lstrcmpiA(ClassName(child).c_str(), "Edit") != 0) continue;
        MemoState memo;
        memo.hwnd = child;
        memo.className = ClassName(child);
        memo.text = ControlText(child);
        memo.style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        memo.exStyle = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_EXSTYLE));
        memo.visible = IsWindowVisible(child) != FALSE;
        GetWindowRect(child, &memo.rect);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&memo.rect), 2);
        return memo;
    }
    return std::nullopt;
}

class WindowWatch {
public:
    WindowWatch(DWORD pid, ULONGLONG startTick, const Options& options)
        : pid_(pid), startTick_(startTick), options_(options) {}

    void Poll() {
        const ULONGLONG now = GetTickCount64() - startTick_;
        std::vector<HWND> current;
        std::pair<DWORD, std::vector<HWND>*> target{pid_, &current};
        EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&target));
        const std::set<HWND> seen(current.begin(), current.end());
        for (auto& [hwnd, record] : windows_) {
            if (record.present && !seen.count(hwnd)) {
                record.present = false;
                record.goneAt = now;
                record.visibleSince = 0;
            }
        }
        for (HWND hwnd : current) Observe(hwnd, now);
        AnswerDialogs(now);
        if (options_.restoreApp && !restored_) RestoreApplication(now);
        WatchForm(now);
    }

    void Report(Json& json) const {
        json.Key("dialogs").Open('[');
        for (const DialogRecord& d : dialogs_) {
            json.Open('{');
            json.Key("hwnd").Hwnd(d.hwnd);
            json.Key("ms").UInt(d.firstVisible);
            json.Key("caption").Ansi(d.caption);
            json.Key("text").Ansi(d.text);
            json.Key("owner").Hwnd(d.owner);
            json.Key("buttons").Open('[');
            for (const std::string& b : d.buttons) json.Ansi(b);
            json.Close(']');
            json.Key("answered_ms").UInt(d.answeredAt);
            json.Key("answers").UInt(d.answers);
            json.Close('}');
        }
        json.Close(']');

        json.Key("windows").Open('[');
        for (HWND hwnd : order_) {
            const WindowRecord& w = windows_.at(hwnd);
            json.Open('{');
            json.Key("hwnd").Hwnd(w.hwnd);
            json.Key("class").Ansi(w.className);
            w.state.Write(json);
            json.Key("ever_visible").Bool(w.everVisible);
            json.Key("ever_iconic").Bool(w.everIconic);
            json.Key("ever_zoomed").Bool(w.everZoomed);
            json.Key("first_seen_ms").UInt(w.firstSeen);
            json.Key("last_seen_ms").UInt(w.lastSeen);
            json.Key("gone_ms");
            if (w.goneAt) json.UInt(*w.goneAt);
            else json.Null();
            json.Key("history").Open('[');
            for (const auto& [ms, state] : w.history) {
                json.Open('{');
                json.Key("ms").UInt(ms);
                state.Write(json);
                json.Close('}');
            }
            json.Close(']');
            json.Close('}');
        }
        json.Close(']');

        json.Key("form");
        if (form_) WriteForm(json, *form_);
        else json.Null();

        json.Key("restore");
        if (restore_) {
            json.Open('{');
            json.Key("ms").UInt(restore_->ms);
            json.Key("application").Hwnd(restore_->application);
            json.Key("form_visible").Bool(restore_->formVisible);
            json.Key("application_state").Open('{');
            restore_->applicationState.Write(json);
            json.Close('}');
            json.Close('}');
        } else {
            json.Null();
        }
    }

private:
    void Observe(HWND hwnd, ULONGLONG now) {
        WindowState state = WindowState::Of(hwnd);
        // A window destroyed while it was read gives empty values; the next poll marks it gone.
        if (!IsWindow(hwnd)) return;
        auto [it, isNew] = windows_.try_emplace(hwnd);
        WindowRecord& w = it->second;
        if (isNew) {
            w.hwnd = hwnd;
            w.className = ClassName(hwnd);
            w.firstSeen = now;
            order_.push_back(hwnd);
        }
        if ((isNew || state != w.state) && w.history.size() < kHistoryLimit) w.history.emplace_back(now, state);
        w.present = true;
        w.lastSeen = now;
        w.everVisible |= state.visible;
        w.everIconic |= state.iconic;
        w.everZoomed |= state.zoomed;
        if (!state.visible) w.visibleSince = 0;
        else if (w.visibleSince == 0) w.visibleSince = now;
        w.state = std::move(state);
    }

    void AnswerDialogs(ULONGLONG now) {
        for (HWND hwnd : order_) {
            const WindowRecord& w = windows_.at(hwnd);
            if (!w.present || !w.state.visible || w.className != kDialogClass) continue;
            DialogRecord* dialog = FindDialog(hwnd);
            if (!dialog) {
                // Read only once it is visible: the text is filled in while the box initialises.
                DialogRecord d;
                d.hwnd = hwnd;
                d.firstVisible = now;
                d.caption = w.state.text;
                d.owner = w.state.owner;
                if (HWND label = GetDlgItem(hwnd, 0xFFFF)) d.text = WindowText(label);
                std::vector<HWND> children;
                EnumChildWindows(hwnd, CollectChildren, reinterpret_cast<LPARAM>(&children));
                for (HWND child : children)
                    if (lstrcmpiA(ClassName(child).c_str(), "Button") == 0) d.buttons.push_back(WindowText(child));
                dialogs_.push_back(std::move(d));
                dialog = &dialogs_.back();
            }
            const bool due = now >= dialog->firstVisible + options_.keepBoxMs;
            const bool repeat = dialog->answers > 0 && now >= dialog->answeredAt + 1000;
            if (due && (dialog->answers == 0 || repeat)) {
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                dialog->answeredAt = now;
                ++dialog->answers;
            }
        }
    }

    DialogRecord* FindDialog(HWND hwnd) {
        for (DialogRecord& d : dialogs_)
            if (d.hwnd == hwnd) return &d;
        return nullptr;
    }

    WindowRecord* FindPresent(const char* className) {
        for (HWND hwnd : order_) {
            WindowRecord& w = windows_.at(hwnd);
            if (w.present && w.className == className) return &w;
        }
        return nullptr;
    }

    // The application window minimised with the form hidden is the state a minimised start
    // leads to; restoring it must bring the form back.
    void RestoreApplication(ULONGLONG now) {
        WindowRecord* app = FindPresent(kApplicationClass);
        WindowRecord* form = FindPresent(kFormClass);
        if (!app || !form || !app->state.visible || !app->state.iconic || form->state.visible) {
            iconicSince_ = 0;
            return;
        }
        if (iconicSince_ == 0) iconicSince_ = now;
        if (now - iconicSince_ < kIconicStableMs) return;
        restore_ = RestoreRecord{now, app->hwnd, app->state, form->state.visible};
        // Posted, not sent: the driver must stay free to serve the program's debug events.
        PostMessageW(app->hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        restored_ = true;
    }

    void WatchForm(ULONGLONG now) {
        WindowRecord* form = FindPresent(kFormClass);
        if (!form || !form->state.visible || closed_) return;
        FormSnapshot snapshot{now, form->hwnd, form->state, ReadMemo(form->hwnd), false};
        const bool mayClose = options_.closeWindow || (options_.restoreApp && restored_);
        if (mayClose && now - form->visibleSince >= kFormShownMs) {
            snapshot.closedByDriver = true;
            form_ = std::move(snapshot);
            PostMessageW(form->hwnd, WM_CLOSE, 0, 0);
            closed_ = true;
            return;
        }
        form_ = std::move(snapshot);
    }

    static void WriteForm(Json& json, const FormSnapshot& f) {
        json.Open('{');
        json.Key("ms").UInt(f.ms);
        json.Key("hwnd").Hwnd(f.hwnd);
        json.Key("class").Ansi(std::string(kFormClass));
        f.state.Write(json);
        json.Key("closed_by_driver").Bool(f.closedByDriver);
        json.Key("memo");
        if (f.memo) {
            json.Open('{');
            json.Key("hwnd").Hwnd(f.memo->hwnd);
            json.Key("class").Ansi(f.memo->className);
            json.Key("text").Ansi(f.memo->text);
            json.Key("style").UInt(f.memo->style);
            json.Key("exstyle").UInt(f.memo->exStyle);
            json.Key("visible").Bool(f.memo->visible);
            json.Key("rect").Rect(f.memo->rect);
            json.Close('}');
        } else {
            json.Null();
        }
        json.Close('}');
    }

    DWORD pid_;
    ULONGLONG startTick_;
    const Options& options_;
    std::map<HWND, WindowRecord> windows_;
    std::vector<HWND> order_;
    std::vector<DialogRecord> dialogs_;
    std::optional<FormSnapshot> form_;
    std::optional<RestoreRecord> restore_;
    ULONGLONG iconicSince_ = 0;
    bool restored_ = false;
    bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Running the program

struct RunResult {
    std::string error;  // empty when the program ran
    DWORD pid = 0;
    ULONGLONG launchTick = 0;
    ULONGLONG exitTick = 0;
    bool exited = false;
    DWORD exitCode = 0;
    bool timedOut = false;
};

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

int Run(const Options& options) {
    Json json;
    json.Open('{');
    json.Key("launcher").Wide(options.launcher);
    json.Key("cwd").Wide(options.cwd);
    json.Key("show").Int(options.show);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(options.show);
    PROCESS_INFORMATION info{};
    std::wstring commandLine = Quoted(options.launcher);
    RunResult result;
    result.launchTick = GetTickCount64();
    if (!CreateProcessW(options.launcher.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, options.cwd.c_str(), &startup, &info)) {
        json.Key("error").Ansi("CreateProcess failed (" + std::to_string(GetLastError()) + ")");
        json.Close('}');
        helpers::WriteToFile(options.report, json.str());
        return 3;
    }
    Handle process(info.hProcess);
    Handle mainThread(info.hThread);
    result.pid = info.dwProcessId;

    MessageBoxTrap trap(process.get(), result.launchTick);
    WindowWatch watch(info.dwProcessId, result.launchTick, options);
    ULONGLONG lastPoll = 0;
    ULONGLONG killedAt = 0;
    while (!result.exited) {
        DEBUG_EVENT event{};
        if (WaitForDebugEvent(&event, 10)) {
            DWORD status = DBG_CONTINUE;
            switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT: {
                Handle image(event.u.CreateProcessInfo.hFile);
                trap.OnProcessCreated(event.u.CreateProcessInfo);
                break;
            }
            case LOAD_DLL_DEBUG_EVENT: {
                Handle image(event.u.LoadDll.hFile);
                trap.OnDllLoaded(event.u.LoadDll);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                status = trap.OnException(event);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                if (event.dwProcessId == info.dwProcessId) {
                    result.exited = true;
                    result.exitCode = event.u.ExitProcess.dwExitCode;
                    result.exitTick = GetTickCount64();
                }
                break;
            default:
                break;
            }
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        }
        const ULONGLONG now = GetTickCount64();
        if (!result.exited && now - lastPoll >= 12) {
            watch.Poll();
            lastPoll = now;
        }
        if (!result.timedOut && now - result.launchTick >= options.timeoutMs) {
            TerminateProcess(process.get(), 1);
            result.timedOut = true;
            killedAt = now;
        }
        if (result.timedOut && !result.exited && now - killedAt > 10000) {
            result.error = "the program did not end after TerminateProcess";
            break;
        }
    }

    json.Key("pid").UInt(result.pid);
    json.Key("launch_tick").UInt(result.launchTick);
    json.Key("exit_tick").UInt(result.exitTick);
    json.Key("exited").Bool(result.exited);
    json.Key("exit_code");
    if (result.exited) json.UInt(result.exitCode);
    else json.Null();
    json.Key("timed_out").Bool(result.timedOut);
    json.Key("error").Ansi(result.error);
    trap.Report(json);
    json.Key("calls").Open('[');
    for (const MessageBoxCall& call : trap.calls()) {
        json.Open('{');
        json.Key("ms").UInt(call.ms);
        json.Key("thread").UInt(call.thread);
        json.Key("owner").Hwnd(call.owner);
        json.Key("owner_is_window").Bool(call.ownerIsWindow);
        json.Key("owner_class").Ansi(call.ownerClass);
        json.Key("owner_text").Ansi(call.ownerText);
        json.Key("caption").Ansi(call.caption);
        json.Key("text").Ansi(call.text);
        json.Key("type").UInt(call.type);
        json.Close('}');
    }
    json.Close(']');
    watch.Report(json);
    json.Close('}');
    return helpers::WriteToFile(options.report, json.str()) == ERROR_SUCCESS ? 0 : 4;
}

}  // namespace

int main() {
    // The driver measures the launcher's windows in the screen's own pixels, as the launcher (aware
    // of the system's DPI by its manifest) lays them out. A program unaware of it gets another
    // program's sizes scaled to 96 pixels per inch where the system virtualizes them, as Windows
    // does and Wine 10 does (Wine 8 does not).
    SetProcessDPIAware();
    ArgumentList args;
    std::optional<Options> options = ParseOptions(args);
    if (!options) {
        std::fputs("usage: ui_driver --launcher <exe> --cwd <folder> --show <n> --report <file> "
                   "[--timeout-ms N] [--close-window] [--restore-app] [--keep-box-ms N]\n",
                   stderr);
        return 2;
    }
    return Run(*options);
}
