#pragma once
// The memo whose lines are the launcher's text buffer.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/DisplayLines.h"
#include "core/FormLayout.h"
#include "platform/Classes.h"
#include "platform/ScopedHandle.h"

namespace platform {

class TMemo;

// The window a memo's control lives in. Asked for its handle, it makes the window, and with it
// the memo's control, if they do not exist yet.
class ControlParent {
public:
    virtual HWND Handle() = 0;

protected:
    ~ControlParent() = default;
};

// Display line `index` of an edit control without its line break, at most 4096 characters.
std::string ReadDisplayLine(HWND edit, int index);

// What an edit control holds, as far as it is known: nullopt once a text it was given may not
// have arrived, so that the empty text is never mistaken for an unknown one.
using ControlText = std::optional<std::string>;

// The memo's own control as the judge of how a text line wraps: it is given a piece of the line
// and asked for its display lines. `held` is what the control holds now; a piece it is known to
// hold is not given again, so the first text line, which holds the version and may hold the
// setting too, is formatted once. Throws EInvalidOperation when the control refuses a text.
class ControlLineWrap : public core::LineWrap {
public:
    ControlLineWrap(HWND edit, ControlText& held) : edit_(edit), held_(held) {}
    int Wrap(std::string_view text) override;
    std::string DisplayLine(int index) override;
    std::size_t DisplayLineStart(int index) override;

private:
    HWND edit_;
    ControlText& held_;
};

// The memo's text seen as lines. The lines are the control's display lines: the word wrap of the
// real edit control decides where a long text line is split. The text itself is kept here and goes
// into the control when the window is going to be shown; until then the control is only asked,
// through ControlWrap, how it breaks the text lines a reader of the display lines needs
// (core/DisplayLines.h), a piece at a time, so the cost of a long dump does not grow with the
// lines nobody reads, nor faster than the length of a long line.
class TMemoLines {
public:
    explicit TMemoLines(TMemo& memo) : memo_(memo) {}
    // A copy would keep its own idea of what the one shared control holds.
    TMemoLines(const TMemoLines&) = delete;
    TMemoLines& operator=(const TMemoLines&) = delete;

    // Replaces the text with the file's bytes, line breaks made CR LF, cut at the first NUL byte.
    // Throws EFOpenError when the file cannot be read and EInvalidOperation when the memo cannot
    // hold the text; the text is then left as it was.
    void Load(const std::string& path);
    // The text, CR LF breaks.
    const std::string& Text() const { return text_; }
    // The memo's own control as the judge of how the text's lines wrap; creates the window if it
    // does not exist yet. Valid while the memo is.
    ControlLineWrap ControlWrap() const;
    void Add(const std::string& text);

private:
    friend class TMemo;
    // Throws EInvalidOperation when the memo cannot hold the text.
    void SetText(std::string text);
    // Puts the whole text into the control for the window to show it.
    void ShowInControl();

    TMemo& memo_;
    std::string text_;
    // What the control holds: the text once shown, before that the piece of a text line it was
    // last asked about. It starts empty, as the control is created.
    mutable ControlText controlText_ = std::string();
};

// A memo of a form. Its control is created with the form's window, when either is first needed.
class TMemo : public TObject {
public:
    TMemo(ControlParent& parent, const core::LayoutObject& layout);
    // The control; creates the parent window first if it does not exist yet.
    HWND Handle();
    const std::string& Name() const { return layout_.name; }

    // Called by the parent once its window exists, to make the control in it.
    void CreateControl(HWND parent, HFONT font, int screenDpi, int layoutDpi);
    // Fills the parent's client area, when the layout aligns the memo so and the control exists.
    void Align(const RECT& client);
    // Puts the whole text into the control, for the parent window to be shown.
    void ShowText() { Lines.ShowInControl(); }

    TMemoLines Lines;

private:
    ControlParent& parent_;
    const core::LayoutObject& layout_;
    ScopedWindow window_;
};

}  // namespace platform
