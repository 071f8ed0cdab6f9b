#include "platform/Memo.h"

#include <cstring>
#include <stdexcept>

#include "core/LineBreaks.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/LayoutProperties.h"

namespace platform {
namespace {

constexpr int kMaxLineLength = 4096;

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

std::string ReadDisplayLine(HWND edit, int index) {
    char buffer[kMaxLineLength + 1];
    const WORD capacity = kMaxLineLength;
    std::memcpy(buffer, &capacity, sizeof capacity);
    const LRESULT copied = SendMessageA(edit, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
    return std::string(buffer, static_cast<std::size_t>(copied > 0 ? copied : 0));
}

// ---- ControlLineWrap -----------------------------------------------------------------------------

int ControlLineWrap::Wrap(std::string_view text) {
    if (held_ != text) {
        // Counting the lines of what the control held before would decide on the wrong text.
        held_.reset();
        if (!SetWindowTextA(edit_, std::string(text).c_str())) throw MemoCapacityError();
        held_ = std::string(text);
    }
    return static_cast<int>(SendMessageA(edit_, EM_GETLINECOUNT, 0, 0));
}

std::string ControlLineWrap::DisplayLine(int index) { return ReadDisplayLine(edit_, index); }

// The control counts characters, and a byte is a character of the ANSI text it was given.
std::size_t ControlLineWrap::DisplayLineStart(int index) {
    const LRESULT start = SendMessageA(edit_, EM_LINEINDEX, static_cast<WPARAM>(index), 0);
    return static_cast<std::size_t>(start > 0 ? start : 0);
}

// ---- TMemoLines ----------------------------------------------------------------------------------

void TMemoLines::Load(const std::string& path) {
    std::string bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const EFTooLargeError&) {
        // Whatever the memo could hold, a file that cannot even be read into memory is more.
        throw MemoCapacityError();
    }
    std::string text = core::BufferTextFromFile(bytes);
    if (text != text_) SetText(std::move(text));
}

ControlLineWrap TMemoLines::ControlWrap() const { return ControlLineWrap(memo_.Handle(), controlText_); }

void TMemoLines::Add(const std::string& text) { SetText(core::AppendBufferLine(text_, text)); }

void TMemoLines::SetText(std::string text) {
    // The capacity is judged here, where the text changes, although the control gets the text only
    // to show it. The memo sets no limit of its own, so the control's limit is its largest; a file
    // too large to read into memory at all is refused as too large by Load.
    const auto limit = static_cast<DWORD>(SendMessageA(memo_.Handle(), EM_GETLIMITTEXT, 0, 0));
    if (text.size() > limit) throw MemoCapacityError();
    text_ = std::move(text);
}

void TMemoLines::ShowInControl() {
    if (controlText_ == text_) return;
    controlText_.reset();
    if (SetWindowTextA(memo_.Handle(), text_.c_str())) controlText_ = text_;
}

// ---- TMemo ---------------------------------------------------------------------------------------

TMemo::TMemo(ControlParent& parent, const core::LayoutObject& layout)
    : Lines(*this), parent_(parent), layout_(layout) {}

HWND TMemo::Handle() {
    if (!window_.valid()) parent_.Handle();
    return window_.get();
}

void TMemo::CreateControl(HWND parent, HFONT font, int screenDpi, int layoutDpi) {
    window_.reset(CreateMemoControl(parent, layout_, screenDpi, layoutDpi));
    SendMessageA(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The memo sets no length limit of its own.
    SendMessageA(window_.get(), EM_LIMITTEXT, 0, 0);
}

void TMemo::Align(const RECT& client) {
    if (window_.valid() && TextProperty(layout_, "Align") == "alClient")
        MoveWindow(window_.get(), 0, 0, client.right, client.bottom, TRUE);
}

}  // namespace platform
