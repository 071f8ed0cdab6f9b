/*
 * Builds a window with memo controls from a parsed layout, in two stages. Construction parses the
 * resource and makes a TMemo for each child, but no window; the first Handle() call, from Show or
 * from a memo that needs its control, runs CreateHandle. That registers the class, scales font and
 * sizes, creates the window and has each memo create its control in it. Afterwards HandleMessage
 * keeps the memos aligned and offers minimising and closing to the owner, if there is one.
 */
#include "platform/Forms.h"

#include <stdexcept>
#include <string>

#include "platform/LayoutProperties.h"

namespace platform {
namespace {

std::string LoadLayoutText(const char* resourceName) {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC resource = FindResourceA(module, resourceName, RT_RCDATA);
    const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) throw std::runtime_error(std::string("layout resource ") + resourceName + " not found");
    // A resource carries no terminating NUL to rely on, so the length comes from SizeofResource.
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
    // A negative height asks for the character height without internal leading, and scaling keeps
    // the sign: -11 from 96 to 120 dpi is -13.75, rounded to -14.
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

}  // namespace

// ---- TForm ---------------------------------------------------------------------------------------

TForm::TForm(FormOwner* owner, const char* layoutResource)
    : owner_(owner), layout_(core::ParseLayout(LoadLayoutText(layoutResource))) {
    for (const core::LayoutObject& child : layout_.children) {
        if (child.className != "TMemo") throw std::runtime_error("layout: unsupported control " + child.className);
        // The memo keeps a reference to this child, so layout_.children must not be altered while
        // the memos live.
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
    const int screenDpi = ScreenDpi();
    const int layoutDpi = IntProperty(layout_, "PixelsPerInch", 96);

    // A class background may be a system colour index plus one instead of a brush: COLOR_WINDOW,
    // 5, is passed as 6.
    RegisterOwnClass(layout_.className, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(
                                            SystemColor(TextProperty(layout_, "Color", "clBtnFace")) + 1)));

    // The controls only borrow this font through WM_SETFONT, so it must exist before them and
    // outlive them.
    font_.reset(CreateLayoutFont(layout_, screenDpi, layoutDpi));

    const DWORD style = BorderStyle(layout_);
    RECT frame{0, 0, Scaled(IntProperty(layout_, "ClientWidth", 0), screenDpi, layoutDpi),
               Scaled(IntProperty(layout_, "ClientHeight", 0), screenDpi, layoutDpi)};
    // Grows the client rectangle to the outer one. Left and top turn negative, hence the
    // subtractions when the size is passed on.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    // Left and Top are stored in the layout, but the system places the window.
    const HWND owner = owner_ ? owner_->Handle() : nullptr;
    const HWND window = CreateOwnWindow(0, layout_.className.c_str(), TextProperty(layout_, "Caption").c_str(), style,
                                        CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                        frame.bottom - frame.top, owner);
    if (!window) throw std::runtime_error("window " + layout_.name + " cannot be created");
    // From here on messages reach HandleMessage, and Handle() returns this window instead of
    // running CreateHandle again.
    window_.reset(window);

    for (const auto& memo : memos_) memo->CreateControl(window, static_cast<HFONT>(font_.get()), screenDpi, layoutDpi);
    // A WM_SIZE sent during creation came before window_ was set and got the default handling, so
    // the first alignment is made here.
    AlignControls();
}

// Called from the constructor, this would reach only TForm's own MethodAddress, which finds
// nothing, and a layout naming a handler would end in the exception.
void TForm::DoCreate() {
    const std::string* handlerName = layout_.Find("OnCreate");
    if (!handlerName) return;
    const TNotifyEvent handler = MethodAddress(*handlerName);
    if (!handler) throw std::runtime_error("layout " + layout_.name + ": no method " + *handlerName);
    handler(this);
}

void TForm::Show(int showCommand) {
    const HWND window = Handle();
    for (const auto& memo : memos_) memo->ShowText();
    ShowWindow(window, showCommand);
}

void TForm::Hide() {
    if (window_.valid()) ShowWindow(window_.get(), SW_HIDE);
}

bool TForm::Visible() const { return window_.valid() && IsWindowVisible(window_.get()); }

void TForm::ShowException(const std::exception& error) const {
    if (owner_) owner_->ShowException(error);
}

TNotifyEvent TForm::MethodAddress(std::string_view) { return {}; }

TMemo* TForm::FindMemo(std::string_view name) const {
    for (const auto& memo : memos_)
        if (memo->Name() == name) return memo.get();
    throw std::runtime_error("layout " + layout_.name + " has no memo " + std::string(name));
}

void TForm::AlignControls() {
    RECT client;
    GetClientRect(window_.get(), &client);
    for (const auto& memo : memos_) memo->Align(client);
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND window = window_.get();
    switch (message) {
    case WM_SIZE:
        AlignControls();
        return 0;
    case WM_ACTIVATE:
        // The default handling would give the focus to the form itself; returning 0 leaves it in
        // the first memo.
        if (LOWORD(wParam) != WA_INACTIVE && !memos_.empty()) {
            SetFocus(memos_.front()->Handle());
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself: 0xF023 must still match SC_MINIMIZE,
        // 0xF020.
        if ((wParam & 0xFFF0) == SC_MINIMIZE && owner_ && owner_->MinimizeInPlaceOf(*this)) return 0;
        break;
    case WM_CLOSE:
        // The window is destroyed by its owner object, not here, so that each handle is released once.
        Hide();
        if (owner_) owner_->FormClosed(*this);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace platform
