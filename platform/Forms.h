#pragma once
// Windows built from a layout resource.
#include <windows.h>

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "core/FormLayout.h"
#include "platform/Classes.h"
#include "platform/Memo.h"
#include "platform/MessageWindow.h"
#include "platform/ScopedHandle.h"

namespace platform {

class TForm;

// Whoever creates a form: its window owns the form's window, it reports an error that escapes one
// of the form's message handlers, and it decides what minimising and closing the form mean.
class FormOwner {
public:
    virtual HWND Handle() const = 0;
    virtual void ShowException(const std::exception& error) const = 0;
    // The user minimises the form: true when the owner has dealt with it in the form's place.
    virtual bool MinimizeInPlaceOf(const TForm& form) = 0;
    // The user has closed the form, which is hidden, not destroyed.
    virtual void FormClosed(const TForm& form) = 0;

protected:
    ~FormOwner() = default;
};

// A window built from a layout resource. The layout is read when the object is constructed; the
// window and its controls are created when they are first needed (to be shown, or for a memo to
// break its text into lines), so that a run that never needs them does not pay for them.
class TForm : public TObject, public MessageWindow, public ControlParent {
public:
    // Reads the layout text stored as an RCDATA resource of that name. Without an owner (nullptr)
    // the window has none, and an error in a message handler is not reported.
    TForm(FormOwner* owner, const char* layoutResource);
    ~TForm() override;

    // The window, created (hidden) if it does not exist yet.
    HWND Handle() override;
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
    void ShowException(const std::exception& error) const override;
    void CreateHandle();
    void AlignControls();

    FormOwner* owner_;
    core::LayoutObject layout_;
    ScopedGdiObject font_;
    std::vector<std::unique_ptr<TMemo>> memos_;
};

}  // namespace platform
