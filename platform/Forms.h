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
#include "platform/ScopedHandle.h"

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
using ScopedWindow = ScopedResource<WindowTraits>;

// The memo's text seen as lines. The lines are the control's display lines: the word wrap of the
// real edit control decides where a long text line is split, and so what Line and LineCount report.
class TMemoLines {
public:
    explicit TMemoLines(HWND edit) : edit_(edit) {}

    // Replaces the text with the file's bytes, line breaks made CR LF, cut at the first NUL byte.
    void Load(const std::string& path);
    // Display line `index` without its line break, at most 4096 characters; empty when out of range.
    std::string Line(int index) const;
    // Display lines, not counting an empty last one left by a final line break.
    int LineCount() const;
    // The first display line from `firstIndex` up to LineCount whose Line holds `needle`, the same
    // line that reading Line by Line would find. It looks only at the display lines where the text
    // holds the needle: the edit control walks its lines from the start for every line message,
    // so reading each line in turn takes quadratic time on a long dump.
    std::optional<int> FirstLineHolding(std::string_view needle, int firstIndex) const;
    void Add(const std::string& text);
    void Save(const std::string& path) const;
    std::string Text() const;

private:
    void SetText(const std::string& text);
    HWND edit_;
};

class TMemo : public TObject {
    // Declared first: the line list is built on the control's handle.
    ScopedWindow window_;

public:
    TMemo(HWND parent, const core::LayoutObject& layout, HFONT font, int screenDpi, int layoutDpi);
    HWND Handle() const { return window_.get(); }
    const std::string& Name() const { return name_; }
    bool FillsParent() const { return fillsParent_; }

    TMemoLines Lines;

private:
    std::string name_;
    bool fillsParent_;
};

class TForm : public TObject {
public:
    // Builds the window, hidden, from the layout text stored as an RCDATA resource of that name.
    explicit TForm(const char* layoutResource);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return window_.get(); }
    // Runs the handler the layout binds to OnCreate; called once the object is fully constructed.
    void DoCreate();
    void Show(int showCommand);
    void Hide();
    bool Visible() const;

protected:
    // The form's published methods, looked up by the names the layout binds to its events.
    virtual TNotifyEvent MethodAddress(std::string_view name);
    TMemo* FindMemo(std::string_view name) const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void AlignControls();

    core::LayoutObject layout_;
    ScopedGdiObject font_;
    ScopedWindow window_;
    // Declared after the window so that the controls are destroyed before it.
    std::vector<std::unique_ptr<TMemo>> memos_;
};

}  // namespace platform
