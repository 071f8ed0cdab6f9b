#pragma once
// Windows built from a layout resource.
#include <windows.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/FormLayout.h"
#include "platform/Classes.h"
#include "platform/Memo.h"
#include "platform/MessageWindow.h"
#include "platform/ScopedHandle.h"

namespace platform {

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
