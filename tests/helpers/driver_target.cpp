// A small stand-in for the launcher that the tools' self-test drives, so the UI driver and the
// stand-in game can be proven before (and independently of) the real launcher. It imitates the
// launcher's visible behaviour: an application window of the same class, message boxes owned
// by it, a "TForm1" window with an edit child, and shell launches of the game. The behaviour is
// chosen by HV_TARGET_MODE (the driver starts it without arguments):
//   boxes  two message boxes, a short-lived visible window, a waited probe run and a final run
//          of stvoy.exe from the current folder; exit code 7
//   form   an error box, then the form with its memo, shown with the start's show command
//          (normal, maximised, ...); started minimised, the application window is minimised and the form stays hidden
//          until the application window is restored; exit code 5 after the form is closed
//   hang   never ends by itself
#include <windows.h>

#include "platform/ScopedHandle.h"
#include "tests/helpers/support.h"
#include <shellapi.h>

#include <string>

namespace {

constexpr char kApplicationClass[] = "HalvernApplication";
constexpr char kFormClass[] = "TForm1";
constexpr char kPlainClass[] = "DriverTargetWindow";

using ProcessHandle = platform::ScopedHandle;
// A window that already destroyed itself (the form, on WM_CLOSE) makes its owner's
// DestroyWindow fail, which is harmless.
using Window = platform::ScopedWindow;

std::string Mode() {
    char buffer[32] = {};
    DWORD n = GetEnvironmentVariableA("HV_TARGET_MODE", buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("boxes");
}

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\:") + 1);
}

void ShellRun(HWND owner, const char* parameters, bool wait) {
    const std::string folder = OwnFolder();
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner;
    info.lpVerb = "open";
    info.lpFile = "stvoy.exe";
    info.lpParameters = parameters;
    info.lpDirectory = folder.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExA(&info)) return;
    ProcessHandle process(info.hProcess);
    if (wait) WaitForSingleObject(process.get(), 20000);
}

void Pump(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    while (GetTickCount64() < until) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        Sleep(10);
    }
}

// The form to show once the application window is restored (window data of the application).
LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE) {
        LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
        if (HWND form = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, GWLP_USERDATA))) ShowWindow(form, SW_SHOW);
        return result;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE) {
        // The memo fills the client area, whatever the window's size.
        if (HWND memo = GetWindow(hwnd, GW_CHILD)) MoveWindow(memo, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    }
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(5);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void Register(HINSTANCE instance, const char* name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
}

int Boxes(HINSTANCE instance, HWND app) {
    MessageBoxA(app, "Gr\xF6\xDF" "e: 48 < 64\r\nZweite Zeile", "Driver Target - Warning", MB_OK | MB_ICONWARNING);
    MessageBoxA(nullptr, "Ohne Besitzer", nullptr, MB_OK | MB_ICONERROR);
    {
        Window plain(CreateWindowExA(0, kPlainClass, "Fenster \xE4", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20,
                                     300, 200, nullptr, nullptr, instance, nullptr));
        Pump(400);
    }
    ShellRun(app, "+set fs_game halvern +com_hunkmegs +condump test.txt +quit", true);
    ShellRun(app, "+set fs_game halvern", false);
    return 7;
}

int Form(HINSTANCE instance, HWND app, int show) {
    MessageBoxA(app, "Ung\xFCltiger Wert", "Driver Target", MB_OK | MB_ICONERROR);
    Window form(CreateWindowExA(0, kFormClass, "HV Launcher", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 357,
                                247, app, nullptr, instance, nullptr));
    RECT client{};
    GetClientRect(form.get(), &client);
    CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "Zeile 1\r\nZeile \xFC", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0,
                    client.right, client.bottom, form.get(), nullptr, instance, nullptr);
    SetWindowLongPtrA(app, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form.get()));
    const bool minimised = show == SW_SHOWMINNOACTIVE || show == SW_MINIMIZE || show == SW_SHOWMINIMIZED;
    if (minimised) {
        ShowWindow(app, SW_SHOWMINNOACTIVE);
    } else {
        ShowWindow(app, SW_SHOWNA);
        ShowWindow(form.get(), show);
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    Register(instance, kApplicationClass, ApplicationProc);
    Register(instance, kFormClass, FormProc);
    Register(instance, kPlainClass, DefWindowProcA);
    // Hidden and of size 0, like the launcher's application window.
    Window app(CreateWindowExA(0, kApplicationClass, "Driver Target", WS_POPUP | WS_CAPTION | WS_SYSMENU |
                               WS_MINIMIZEBOX, 100, 100, 0, 0, nullptr, nullptr, instance, nullptr));
    const std::string mode = Mode();
    if (mode == "form") return Form(instance, app.get(), show);
    if (mode == "hang") {
        for (;;) Sleep(1000);
    }
    return Boxes(instance, app.get());
}
