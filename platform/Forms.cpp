#include "platform/Forms.h"

#include <cstring>
#include <stdexcept>

#include "core/DisplayLines.h"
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
    const HRSRC resource = FindResourceA(module, resourceName, RT_RCDATA);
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

// The memo's own control as the judge of how a text line wraps: it is given the line alone and
// asked for its display lines. `held` is what the control holds now; a line it already holds is
// not given again, so the first text line, which holds the version and may hold the setting too,
// is formatted once.
class ControlLineWrap : public core::LineWrap {
public:
    ControlLineWrap(HWND edit, std::string& held) : edit_(edit), held_(held) {}

    int Wrap(std::string_view textLine) override {
        if (textLine != held_) {
            held_.clear();
            // Counting the lines of what the control held before would decide on the wrong text.
            if (!SetWindowTextA(edit_, std::string(textLine).c_str())) throw MemoCapacityError();
            held_ = textLine;
        }
        return static_cast<int>(SendMessageA(edit_, EM_GETLINECOUNT, 0, 0));
    }

    std::string DisplayLine(int index) override {
        char buffer[kMaxLineLength + 1];
        const WORD capacity = kMaxLineLength;
        std::memcpy(buffer, &capacity, sizeof capacity);
        const LRESULT copied =
            SendMessageA(edit_, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
        return std::string(buffer, static_cast<std::size_t>(copied > 0 ? copied : 0));
    }

private:
    HWND edit_;
    std::string& held_;
};

}  // namespace

// ---- TMemoLines ----------------------------------------------------------------------------------

void TMemoLines::Load(const std::string& path) {
    std::string text = core::BufferTextFromFile(ReadWholeFile(path));
    if (text != text_) SetText(std::move(text));
}

std::string TMemoLines::FirstLine() const {
    ControlLineWrap wrap(memo_.Handle(), controlText_);
    return core::FirstDisplayLine(text_, wrap);
}

std::optional<std::string> TMemoLines::LaterLineHolding(std::string_view needle) const {
    ControlLineWrap wrap(memo_.Handle(), controlText_);
    return core::LaterDisplayLineHolding(text_, needle, wrap);
}

void TMemoLines::Add(const std::string& text) { SetText(core::AppendBufferLine(text_, text)); }

void TMemoLines::SetText(std::string text) {
    // The capacity is judged here, where the text changes, although the control gets the text only
    // to show it. The memo sets no limit of its own, so the control's limit is its largest; a file
    // too large to read into memory at all is refused as too large by ReadWholeFile.
    const auto limit = static_cast<DWORD>(SendMessageA(memo_.Handle(), EM_GETLIMITTEXT, 0, 0));
    if (text.size() > limit) throw MemoCapacityError();
    text_ = std::move(text);
}

void TMemoLines::ShowInControl() {
    if (controlText_ == text_) return;
    controlText_.clear();
    if (SetWindowTextA(memo_.Handle(), text_.c_str())) controlText_ = text_;
}

// ---- TMemo ---------------------------------------------------------------------------------------

TMemo::TMemo(TForm& form, const core::LayoutObject& layout) : Lines(*this), form_(form), layout_(layout) {}

HWND TMemo::Handle() {
    if (!window_.valid()) form_.Handle();
    return window_.get();
}

bool TMemo::FillsParent() const { return TextProperty(layout_, "Align") == "alClient"; }

void TMemo::CreateHandle(HWND parent, HFONT font, int screenDpi, int layoutDpi) {
    window_.reset(CreateMemoControl(parent, layout_, screenDpi, layoutDpi));
    SendMessageA(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The memo sets no length limit of its own.
    SendMessageA(window_.get(), EM_LIMITTEXT, 0, 0);
}

// ---- TForm ---------------------------------------------------------------------------------------

TForm::TForm(const char* layoutResource) : layout_(core::ParseLayout(LoadLayoutText(layoutResource))) {
    for (const core::LayoutObject& child : layout_.children) {
        if (child.className != "TMemo") throw std::runtime_error("layout: unsupported control " + child.className);
        memos_.push_back(std::make_unique<TMemo>(*this, child));
    }
}

TForm::~TForm() {
    // The controls go first, while the window still hands its messages to this object.
    memos_.clear();
}

HWND TForm::Handle() {
    if (!window_.valid()) CreateHandle();
    return window_.get();
}

void TForm::CreateHandle() {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    const int screenDpi = ScreenDpi();
    const int layoutDpi = IntProperty(layout_, "PixelsPerInch", 96);

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &MessageWindow::WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, "MAINICON");
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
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
    const HWND window = CreateOwnWindow(0, layout_.className.c_str(), TextProperty(layout_, "Caption").c_str(), style,
                                        CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                        frame.bottom - frame.top, owner);
    if (!window) throw std::runtime_error("window " + layout_.name + " cannot be created");
    window_.reset(window);

    for (const auto& memo : memos_) memo->CreateHandle(window, static_cast<HFONT>(font_.get()), screenDpi, layoutDpi);
    AlignControls();
}

void TForm::DoCreate() {
    const std::string* handlerName = layout_.Find("OnCreate");
    if (!handlerName) return;
    const TNotifyEvent handler = MethodAddress(*handlerName);
    if (!handler) throw std::runtime_error("layout " + layout_.name + ": no method " + *handlerName);
    handler(this);
}

void TForm::Show(int showCommand) {
    const HWND window = Handle();
    for (const auto& memo : memos_) memo->Lines.ShowInControl();
    ShowWindow(window, showCommand);
}

void TForm::Hide() {
    if (window_.valid()) ShowWindow(window_.get(), SW_HIDE);
}

bool TForm::Visible() const { return window_.valid() && IsWindowVisible(window_.get()); }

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
        if (memo->window_.valid() && memo->FillsParent())
            MoveWindow(memo->window_.get(), 0, 0, client.right, client.bottom, TRUE);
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
