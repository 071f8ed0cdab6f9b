/*
 * Ties a window to its C++ object through the window's user data. CreateOwnWindow passes the
 * object as the creation parameter; WindowProcedure stores it on WM_NCCREATE and looks it up for
 * later messages. Dispatch to HandleMessage starts only once the caller has put the handle into
 * window_, and the destructor cuts the link.
 */
#include "platform/MessageWindow.h"

#include <stdexcept>

namespace platform {

MessageWindow::~MessageWindow() {
    // window_ is destroyed after this body, when the derived object that implements HandleMessage
    // is already gone, so the link must be cleared first.
    if (window_.valid()) SetWindowLongPtrA(window_.get(), GWLP_USERDATA, 0);
}

void MessageWindow::RegisterOwnClass(const std::string& className, HBRUSH background) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, "MAINICON");
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = className.c_str();
    // The first registration of a name wins: the background given by a later call has no effect.
    if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("window class " + className + " cannot be registered");
}

HWND MessageWindow::CreateOwnWindow(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y,
                                    int width, int height, HWND parent) {
    return CreateWindowExA(exStyle, className, text, style, x, y, width, height, parent, nullptr,
                           GetModuleHandleA(nullptr), this);
}

LRESULT CALLBACK MessageWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* owner = reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages before WM_NCCREATE, during the creation call, and after the object is gone get
    // the default handling.
    if (!owner || owner->window_.get() != window) return DefWindowProcA(window, message, wParam, lParam);
    try {
        return owner->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        owner->ShowException(error);
        return 0;
    }
}

}  // namespace platform
