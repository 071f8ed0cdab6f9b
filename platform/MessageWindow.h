#pragma once
// The base of the program's own windows (the application window and the forms): one window
// procedure for all of them, which hands each message to the object that owns the window.
#include <windows.h>

#include <exception>
#include <string>

#include "platform/ScopedHandle.h"

namespace platform {

class MessageWindow {
public:
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // The window procedure of every class registered by RegisterOwnClass; their windows are
    // created by CreateOwnWindow.
    //
    // It is noexcept because C++ exceptions must never unwind through the system's frames that
    // call it (the i686 build's DWARF unwinder cannot cross them at all). An error escaping a
    // handler is reported by the object's ShowException, and the message then counts as handled;
    // anything that is not an error of the program's own (no std::exception) stops the program
    // through std::terminate right here.
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

protected:
    MessageWindow() = default;
    // Detaches the window from the object before destroying it, so that the messages of its
    // destruction get the default handling.
    ~MessageWindow();

    // Registers a class whose procedure is WindowProcedure, with the application icon and the arrow
    // cursor. A class already registered is left as it is, since every form of a class registers
    // it. Throws std::runtime_error when the class cannot be registered.
    static void RegisterOwnClass(const std::string& className, HBRUSH background);

    // CreateWindowExA for a window of a class whose procedure is WindowProcedure: the window hands
    // its messages to this object. The caller puts the result into window_.
    HWND CreateOwnWindow(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y, int width,
                         int height, HWND parent);

    // Called for the messages that reach the window while window_ holds it.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Reports an error that escaped HandleMessage: the program's windows report it in the
    // application's error box, as one escaping the creation handler is.
    virtual void ShowException(const std::exception& error) const = 0;

    ScopedWindow window_;
};

}  // namespace platform
