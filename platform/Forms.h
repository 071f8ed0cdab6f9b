#pragma once
// Windows built from a layout resource, and the memo whose lines are the launcher's text buffer.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/FormLayout.h"
#include "platform/MessageWindow.h"
#include "platform/ScopedHandle.h"

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

class TForm;
class TMemo;

// The memo's text seen as lines. The lines are the control's display lines: the word wrap of the
// real edit control decides where a long text line is split. The text itself is kept here and goes
// into the control when the window is going to be shown; until then the control is only asked
// how it breaks the text lines that decide what the launcher reads (core/DisplayLines.h), so the
// cost of a long dump does not grow with the lines nobody reads.
class TMemoLines {
public:
    explicit TMemoLines(TMemo& memo) : memo_(memo) {}

    // Replaces the text with the file's bytes, line breaks made CR LF, cut at the first NUL byte.
    // Throws EFOpenError when the file cannot be read and EInvalidOperation when the memo cannot
    // hold the text; the text is then left as it was.
    void Load(const std::string& path);
    // Display line 0 without its line break, at most 4096 characters.
    std::string FirstLine() const;
    // The first display line from the second on that holds `needle`, as reading the display lines
    // one by one would find it; nullopt when there is none.
    std::optional<std::string> LaterLineHolding(std::string_view needle) const;
    void Add(const std::string& text);

private:
    friend class TForm;
    // Throws EInvalidOperation when the memo cannot hold the text.
    void SetText(std::string text);
    // Puts the whole text into the control for the window to show it.
    void ShowInControl();

    TMemo& memo_;
    std::string text_;
    // What the control holds: the text once shown, before that the text line it was last asked
    // about. It starts empty, as the text does.
    mutable std::string controlText_;
};

// A memo of a form. Its control is created with the form's window, when either is first needed.
class TMemo : public TObject {
public:
    TMemo(TForm& form, const core::LayoutObject& layout);
    // The control; creates the form's window first if it does not exist yet.
    HWND Handle();
    const std::string& Name() const { return layout_.name; }
    bool FillsParent() const;

    TMemoLines Lines;

private:
    friend class TForm;
    void CreateHandle(HWND parent, HFONT font, int screenDpi, int layoutDpi);

    TForm& form_;
    const core::LayoutObject& layout_;
    ScopedWindow window_;
};

// A window built from a layout resource. The layout is read when the object is constructed; the
// window and its controls are created when they are first needed (to be shown, or for a memo to
// break its text into lines), so that a run that never needs them does not pay for them.
class TForm : public TObject, public MessageWindow {
public:
    // Reads the layout text stored as an RCDATA resource of that name.
    explicit TForm(const char* layoutResource);
    ~TForm() override;

    // The window, created (hidden) if it does not exist yet.
    HWND Handle();
    // Runs the handler the layout binds to OnCreate; called once the object is fully constructed.
    void DoCreate();
    // Shows the window with the memos' whole text.
    void Show(int showCommand);
    void Hide();
    bool Visible() const;

protected:
    // The form's published methods, looked up by the names the layout binds to its events.
    virtual TNotifyEvent MethodAddress(std::string_view name);
    TMemo* FindMemo(std::string_view name) const;

private:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void CreateHandle();
    void AlignControls();

    core::LayoutObject layout_;
    ScopedGdiObject font_;
    std::vector<std::unique_ptr<TMemo>> memos_;
};

}  // namespace platform
