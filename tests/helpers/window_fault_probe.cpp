// Windows of the launcher's own kind that fail, for the tests of what the platform does then. Built
// like the launcher, for both architectures: the two unwind C++ exceptions differently, and
// neither may unwind through the system's frames.
//
// The UI driver starts it without arguments; HV_TARGET_MODE chooses the failure:
//   "error"    a message handler throws a std::exception: the application's error box reports
//              it, the message counts as handled, and the probe goes on and ends with exit code 5
//   "foreign"  a message handler throws something that is no std::exception: the program is
//              stopped at once through std::terminate (exit code 3, from abort), nothing is shown
//   "no-application-window"  the system refuses to create the application window (a CBT hook of
//              the probe's, as a program injected into the launcher could): the application
//              object's start-up reports it in the error box, which then has no owner, and ends
//              the program with exit code 1
// Exit code 2: an unknown mode, or the window could not be made; 4: the program went on although it
// should not have.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/Application.h"
#include "platform/MessageWindow.h"
#include "platform/ScopedHandle.h"

namespace {

constexpr char kWindowClass[] = "WindowFaultProbe";
constexpr char kApplicationClass[] = "HalvernApplication";
constexpr UINT kFailWithError = WM_APP;
constexpr UINT kFailWithForeignObject = WM_APP + 1;

class FailingWindow final : public platform::MessageWindow {
public:
    explicit FailingWindow(const platform::TApplication& application) : application_(application) {
        RegisterOwnClass(kWindowClass, nullptr);
        window_.reset(CreateOwnWindow(0, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr));
    }

    HWND Handle() const { return window_.get(); }

private:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kFailWithError) throw std::runtime_error("Handler failed at message " + std::to_string(message));
        if (message == kFailWithForeignObject) throw 42;
        return DefWindowProcA(window_.get(), message, wParam, lParam);
    }
    void ShowException(const std::exception& error) const override { application_.ShowException(error); }

    const platform::TApplication& application_;
};

std::string Mode() {
    char buffer[32];
    const DWORD length = GetEnvironmentVariableA("HV_TARGET_MODE", buffer, sizeof buffer);
    return length < sizeof buffer ? std::string(buffer, length) : std::string();
}

// Refuses the creation of every window of the application's class on this thread.
LRESULT CALLBACK RefuseApplicationWindow(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        char className[64];
        const int length = GetClassNameA(reinterpret_cast<HWND>(wParam), className, sizeof className);
        if (length > 0 && std::strcmp(className, kApplicationClass) == 0) return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct HookTraits {
    using Handle = HHOOK;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { UnhookWindowsHookEx(h); }
};

int FailAtStart() {
    const platform::ScopedResource<HookTraits> hook(
        SetWindowsHookExA(WH_CBT, &RefuseApplicationWindow, nullptr, GetCurrentThreadId()));
    if (!hook.valid()) return 2;
    try {
        const platform::TApplication application;
    } catch (const platform::ProcessHalt& halt) {
        return halt.exitCode;
    }
    return 4;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::string mode = Mode();
    if (mode == "no-application-window") return FailAtStart();

    platform::TApplication application;
    application.SetTitle("Window Fault Probe");
    const FailingWindow window(application);
    if (!window.Handle()) return 2;

    if (mode == "error") return SendMessageA(window.Handle(), kFailWithError, 0, 0) == 0 ? 5 : 4;
    if (mode == "foreign") {
        SendMessageA(window.Handle(), kFailWithForeignObject, 0, 0);
        return 4;
    }
    return 2;
}
