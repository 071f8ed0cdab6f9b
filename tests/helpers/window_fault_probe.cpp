// A window of the launcher's own kind whose message handler fails, for the tests of what the
// platform's window procedure does then. Built like the launcher, for both architectures: the two
// unwind C++ exceptions differently, and neither may unwind through the system's frames.
//
// The UI driver starts it without arguments; HV_TARGET_MODE chooses the failure:
//   "error"    the handler throws a std::exception: the application's error box reports it, the
//              message counts as handled, and the probe goes on and ends with exit code 5
//   "foreign"  the handler throws something that is no std::exception: the program is stopped
//              at once through std::terminate (exit code 3, from abort), nothing is shown
// Exit code 2: an unknown mode, or the window could not be made; 4: the program went on although it
// should not have.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/Application.h"
#include "platform/MessageWindow.h"

namespace {

constexpr char kWindowClass[] = "WindowFaultProbe";
constexpr UINT kFailWithError = WM_APP;
constexpr UINT kFailWithForeignObject = WM_APP + 1;

class FailingWindow final : public platform::MessageWindow {
public:
    FailingWindow() {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &MessageWindow::WindowProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExA(&windowClass);
        window_.reset(CreateOwnWindow(0, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr));
    }

    HWND Handle() const { return window_.get(); }

private:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kFailWithError) throw std::runtime_error("Handler failed at message " + std::to_string(message));
        if (message == kFailWithForeignObject) throw 42;
        return DefWindowProcA(window_.get(), message, wParam, lParam);
    }
};

std::string Mode() {
    char buffer[32];
    const DWORD length = GetEnvironmentVariableA("HV_TARGET_MODE", buffer, sizeof buffer);
    return length < sizeof buffer ? std::string(buffer, length) : std::string();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    platform::TApplication application;
    platform::Application->SetTitle("Window Fault Probe");
    const FailingWindow window;
    if (!window.Handle()) return 2;

    const std::string mode = Mode();
    if (mode == "error") return SendMessageA(window.Handle(), kFailWithError, 0, 0) == 0 ? 5 : 4;
    if (mode == "foreign") {
        SendMessageA(window.Handle(), kFailWithForeignObject, 0, 0);
        return 4;
    }
    return 2;
}
