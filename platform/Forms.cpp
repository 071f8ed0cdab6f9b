#include "platform/Forms.h"

#include <cstring>
#include <stdexcept>

#include "core/IntConversion.h"
#include "core/LineBreaks.h"
#include "platform/Application.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace platform {
namespace {

constexpr int kMaxLineLength = 4096;

int IntProperty(const core::LayoutObject& object, std::string_view name, int fallback) {
    const std::string* text = object.Find(name);
    if (!text) return fallback;
    const auto value = core::ParseInteger(*text);
    if (!value) throw std::runtime_error("layout " + object.name + ": " + std::string(name) + " is not a number");
    return *value;
}

std::string TextProperty(const core::LayoutObject& object, std::string_view name, std::string fallback = {}) {
    const std::string* text = object.Find(name);
    return text ? *text : fallback;
}

int Scaled(int value, int screenDpi, int layoutDpi) { return MulDiv(value, screenDpi, layoutDpi); }

int ScreenDpi() {
    const ScopedScreenDC screen;
    const int dpi = screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : 96;
}

std::string LoadLayoutText(const char* resourceName) {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC resource = FindResourceA(module, resourceName, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) throw std::runtime_error(std::string("layout resource ") + resourceName + " not found");
    return std::string(static_cast<const char*>(data), SizeofResource(module, resource));
}

DWORD BorderStyle(const core::LayoutObject& form) {
    const std::string style = TextProperty(form, "BorderStyle", "bsSizeable");
    const DWORD captioned = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    if (style == "bsSingle") return captioned;
    if (style == "bsSizeable") return captioned | WS_THICKFRAME;
    throw std::runtime_error("layout " + form.name + ": unsupported BorderStyle " + style);
}

int SystemColor(const std::string& name) {
    if (name == "clBtnFace") return COLOR_BTNFACE;
    if (name == "clWindow") return COLOR_WINDOW;
    throw std::runtime_error("layout: unsupported Color " + name);
}

HFONT CreateLayoutFont(const core::LayoutObject& form, int screenDpi, int layoutDpi) {
    const std::string style = TextProperty(form, "Font.Style", "[]");
    LOGFONTA font{};
    font.lfHeight = Scaled(IntProperty(form, "Font.Height", -11), screenDpi, layoutDpi);
    font.lfWeight = style.find("fsBold") != std::string::npos ? FW_BOLD : FW_NORMAL;
    font.lfItalic = style.find("fsItalic") != std::string::npos;
    font.lfUnderline = style.find("fsUnderline") != std::string::npos;
    font.lfStrikeOut = style.find("fsStrikeOut") != std::string::npos;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    const std::string name = TextProperty(form, "Font.Name", "Tahoma");
    lstrcpynA(font.lfFaceName, name.c_str(), LF_FACESIZE);
    return CreateFontIndirectA(&font);
}

HWND CreateMemoControl(HWND parent, const core::LayoutObject& layout, int screenDpi, int layoutDpi) {
    // Word wrap: no horizontal scrolling; no scroll bars; Enter inserts a line break.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
    const HWND edit = CreateWindowExA(
        WS_EX_CLIENTEDGE, "EDIT", "", style, Scaled(IntProperty(layout, "Left", 0), screenDpi, layoutDpi),
        Scaled(IntProperty(layout, "Top", 0), screenDpi, layoutDpi),
        Scaled(IntProperty(layout, "Width", 185), screenDpi, layoutDpi),
        Scaled(IntProperty(layout, "Height", 89), screenDpi, layoutDpi), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IntProperty(layout, "TabOrder", 0) + 1)),
        GetModuleHandleA(nullptr), nullptr);
    if (!edit) throw std::runtime_error("the memo " + layout.name + " cannot be created");
    return edit;
}

}  // namespace

// ---- TMemoLines ----------------------------------------------------------------------------------

void TMemoLines::Load(const std::string& path) {
    const std::string text = core::BufferTextFromFile(ReadWholeFile(path));
    if (text != Text()) SetText(text);
}

std::string TMemoLines::Line(int index) const {
    const LRESULT count = SendMessageA(edit_, EM_GETLINECOUNT, 0, 0);
    if (index < 0 || index >= count) return std::string();
    char buffer[kMaxLineLength + 1];
    const WORD capacity = kMaxLineLength;
    std::memcpy(buffer, &capacity, sizeof capacity);
    const LRESULT copied = SendMessageA(edit_, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
    return std::string(buffer, static_cast<std::size_t>(copied > 0 ? copied : 0));
}

int TMemoLines::LineCount() const {
    int count = static_cast<int>(SendMessageA(edit_, EM_GETLINECOUNT, 0, 0));
    const LRESULT lastLineStart = SendMessageA(edit_, EM_LINEINDEX, static_cast<WPARAM>(count - 1), 0);
    if (SendMessageA(edit_, EM_LINELENGTH, static_cast<WPARAM>(lastLineStart), 0) == 0) --count;
    return count;
}

std::optional<int> TMemoLines::FirstLineHolding(std::string_view needle, int firstIndex) const {
    // Display lines are pieces of the text in order, so the occurrences in text order meet the
    // display lines in order. An occurrence the wrap splits is not in any one line: go on.
    const std::string text = Text();
    const int lastIndex = LineCount();
    int lineChecked = -1;
    for (std::size_t found = text.find(needle); found != std::string::npos; found = text.find(needle, found + 1)) {
        const int index = static_cast<int>(SendMessageA(edit_, EM_LINEFROMCHAR, static_cast<WPARAM>(found), 0));
        if (index > lastIndex) break;
        if (index < firstIndex || index == lineChecked) continue;
        lineChecked = index;
        if (Line(index).find(needle) != std::string::npos) return index;
    }
    return std::nullopt;
}

void TMemoLines::Add(const std::string& text) { SetText(core::AppendBufferLine(Text(), text)); }

void TMemoLines::Save(const std::string& path) const { WriteWholeFile(path, Text()); }

std::string TMemoLines::Text() const {
    const int length = GetWindowTextLengthA(edit_);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(edit_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

void TMemoLines::SetText(const std::string& text) {
    if (!SetWindowTextA(edit_, text.c_str())) throw MemoCapacityError();
}

// ---- TMemo ---------------------------------------------------------------------------------------

TMemo::TMemo(HWND parent, const core::LayoutObject& layout, HFONT font, int screenDpi, int layoutDpi)
    : window_(CreateMemoControl(parent, layout, screenDpi, layoutDpi)),
      Lines(window_.get()),
      name_(layout.name),
      fillsParent_(TextProperty(layout, "Align") == "alClient") {
    SendMessageA(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The memo sets no length limit of its own.
    SendMessageA(window_.get(), EM_LIMITTEXT, 0, 0);
}

// ---- TForm ---------------------------------------------------------------------------------------

TForm::TForm(const char* layoutResource) : layout_(core::ParseLayout(LoadLayoutText(layoutResource))) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    const int screenDpi = ScreenDpi();
    const int layoutDpi = IntProperty(layout_, "PixelsPerInch", 96);

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TForm::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, "MAINICON");
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512) /* IDC_ARROW */);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(
        static_cast<INT_PTR>(SystemColor(TextProperty(layout_, "Color", "clBtnFace")) + 1));
    windowClass.lpszClassName = layout_.className.c_str();
    if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("window class " + layout_.className + " cannot be registered");

    font_.reset(CreateLayoutFont(layout_, screenDpi, layoutDpi));

    const DWORD style = BorderStyle(layout_);
    RECT frame{0, 0, Scaled(IntProperty(layout_, "ClientWidth", 0), screenDpi, layoutDpi),
               Scaled(IntProperty(layout_, "ClientHeight", 0), screenDpi, layoutDpi)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    // Left and Top are stored in the layout, but the system places the window.
    const HWND owner = Application ? Application->Handle() : nullptr;
    const HWND window =
        CreateWindowExA(0, layout_.className.c_str(), TextProperty(layout_, "Caption").c_str(), style, CW_USEDEFAULT,
                        CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, owner, nullptr, instance, this);
    if (!window) throw std::runtime_error("window " + layout_.name + " cannot be created");
    window_.reset(window);

    for (const core::LayoutObject& child : layout_.children) {
        if (child.className != "TMemo") throw std::runtime_error("layout: unsupported control " + child.className);
        memos_.push_back(std::make_unique<TMemo>(window, child, static_cast<HFONT>(font_.get()), screenDpi, layoutDpi));
    }
    AlignControls();
}

TForm::~TForm() {
    memos_.clear();
    if (window_.valid()) SetWindowLongPtrA(window_.get(), GWLP_USERDATA, 0);
}

void TForm::DoCreate() {
    const std::string* handlerName = layout_.Find("OnCreate");
    if (!handlerName) return;
    const TNotifyEvent handler = MethodAddress(*handlerName);
    if (!handler) throw std::runtime_error("layout " + layout_.name + ": no method " + *handlerName);
    handler(this);
}

void TForm::Show(int showCommand) { ShowWindow(window_.get(), showCommand); }

void TForm::Hide() { ShowWindow(window_.get(), SW_HIDE); }

bool TForm::Visible() const { return IsWindowVisible(window_.get()) != FALSE; }

TNotifyEvent TForm::MethodAddress(std::string_view) { return {}; }

TMemo* TForm::FindMemo(std::string_view name) const {
    for (const auto& memo : memos_)
        if (memo->Name() == name) return memo.get();
    throw std::runtime_error("layout " + layout_.name + " has no memo " + std::string(name));
}

void TForm::AlignControls() {
    RECT client;
    GetClientRect(window_.get(), &client);
    for (const auto& memo : memos_)
        if (memo->FillsParent()) MoveWindow(memo->Handle(), 0, 0, client.right, client.bottom, TRUE);
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages before WM_NCCREATE, and after the object is gone, get the default handling.
    if (!form || !form->window_.valid()) return DefWindowProcA(window, message, wParam, lParam);
    return form->HandleMessage(message, wParam, lParam);
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND window = window_.get();
    switch (message) {
    case WM_SIZE:
        AlignControls();
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !memos_.empty()) {
            SetFocus(memos_.front()->Handle());
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // The application carries the taskbar button, so it is the application that is minimised.
        if ((wParam & 0xFFF0) == SC_MINIMIZE && Application && Application->MainForm() == this) {
            Application->Minimize();
            return 0;
        }
        break;
    case WM_CLOSE:
        // The window is destroyed by its owner object, not here, so that each handle is released once.
        Hide();
        if (Application && Application->MainForm() == this) Application->Terminate();
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace platform
