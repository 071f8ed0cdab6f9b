#include "platform/Application.h"

#include <stdexcept>

#include "core/ErrorText.h"
#include "platform/Files.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

constexpr char kWindowClass[] = "HalvernApplication";
// GetMessageA failures in a row after which the message loop ends (see Run).
constexpr int kFailedMessagesBeforeGivingUp = 100;

std::string ModuleBaseName() {
    const std::string name = LauncherFileName();
    return name.substr(0, name.rfind('.'));
}

int StartupShowCommand() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

}  // namespace

void Halt(int exitCode) { throw ProcessHalt{exitCode}; }

TApplication::TApplication() : title_(ModuleBaseName()) {
    try {
        RegisterOwnClass(kWindowClass, nullptr);
        // Zero-sized and hidden: it is shown only to carry the taskbar button while a form is shown.
        const int centreX = GetSystemMetrics(SM_CXSCREEN) / 2;
        const int centreY = GetSystemMetrics(SM_CYSCREEN) / 2;
        window_.reset(CreateOwnWindow(0, kWindowClass, title_.c_str(),
                                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, centreX,
                                      centreY, 0, 0, nullptr));
        if (!window_.valid()) throw std::runtime_error("the application window cannot be created");
    } catch (const std::exception& error) {
        ShowException(error);
        Halt(1);
    }
    Application = this;
}

TApplication::~TApplication() {
    mainForm_ = nullptr;
    forms_.clear();
    if (Application == this) Application = nullptr;
}

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    SetWindowTextA(window_.get(), title_.c_str());
}

void TApplication::Run() {
    if (!mainForm_) return;
    const int showCommand = StartupShowCommand();
    if (showCommand == SW_SHOWMINNOACTIVE) {
        // Only the application is minimised; the form appears when the user restores it.
        ShowWindow(window_.get(), SW_SHOWMINNOACTIVE);
    } else {
        ShowWindow(window_.get(), SW_SHOWNOACTIVATE);
        mainForm_->Show(showCommand == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        SetForegroundWindow(mainForm_->Handle());
    }
    MSG message;
    int failuresInARow = 0;
    for (;;) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) return;  // WM_QUIT
        if (got == -1) {
            // Windows' documentation names only a bad window handle or message pointer as the cause
            // of -1 and leaves the rest to the program ("handle the error and possibly exit"); this
            // call passes neither, so on Windows it does not happen. Wine 10 fails it for a message
            // it cannot deliver: a WM_GETTEXT that another program sends with a buffer of about
            // 1 MB (a tool reading the memo). Ending then took the error window away before the
            // player could read it, so such a message is passed over and the loop goes on; only a
            // queue that keeps failing, with no message in between, ends the loop as it did,
            // rather than keep a processor busy with failing calls.
            if (++failuresInARow == kFailedMessagesBeforeGivingUp) return;
            continue;
        }
        failuresInARow = 0;
        if (HandleTabKey(message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::Minimize() {
    if (mainForm_) mainForm_->Hide();
    ShowWindow(window_.get(), SW_MINIMIZE);
}

void TApplication::Restore() {
    ShowWindow(window_.get(), SW_RESTORE);
    if (mainForm_ && !mainForm_->Visible()) {
        mainForm_->Show(SW_SHOW);
        SetForegroundWindow(mainForm_->Handle());
    }
}

// The application carries the taskbar button, so it is the application that is minimised.
bool TApplication::MinimizeInPlaceOf(const TForm& form) {
    if (&form != mainForm_) return false;
    Minimize();
    return true;
}

void TApplication::FormClosed(const TForm& form) {
    if (&form == mainForm_) Terminate();
}

void TApplication::ShowException(const std::exception& error) const {
    ::MessageBoxA(window_.get(), core::WithClosingFullStop(error.what()).c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

int TApplication::ShowMessageBox(const std::string& text, const std::string& captionSuffix, UINT flags) const {
    const std::string caption = Title() + captionSuffix;
    return ::MessageBoxA(window_.get(), text.c_str(), caption.c_str(), MB_OK | flags);
}

// Tab moves the focus between the main form's controls instead of reaching the memo as a character.
bool TApplication::HandleTabKey(const MSG& message) const {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || !mainForm_) return false;
    const HWND form = mainForm_->Handle();
    if (!IsChild(form, message.hwnd) || GetKeyState(VK_CONTROL) < 0) return false;
    if (const HWND next = GetNextDlgTabItem(form, message.hwnd, GetKeyState(VK_SHIFT) < 0)) SetFocus(next);
    return true;
}

LRESULT TApplication::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            Minimize();
            return 0;
        case SC_RESTORE:
            Restore();
            return 0;
        case SC_CLOSE:
            if (mainForm_) PostMessageA(mainForm_->Handle(), WM_CLOSE, 0, 0);
            return 0;
        default:
            break;
        }
        break;
    case WM_ACTIVATE:
        // Activating the taskbar button activates the form it stands for.
        if (LOWORD(wParam) != WA_INACTIVE && mainForm_ && mainForm_->Visible() && !IsIconic(window_.get())) {
            SetActiveWindow(mainForm_->Handle());
            return 0;
        }
        break;
    case WM_CLOSE:
        Terminate();
        return 0;
    case WM_ENDSESSION:
        // The session ends once every program has returned from this: the wait for the game, or
        // the message loop, ends with the quit message, and the program ends as usual.
        if (wParam) Terminate();
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window_.get(), message, wParam, lParam);
}

}  // namespace platform
