#pragma once
// The application object: the hidden top-level window that owns every window and message box of the
// program, the application title, form creation with its error box, and the message loop.
#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Forms.h"
#include "platform/MessageWindow.h"

namespace platform {

// Thrown by Halt and caught by the program's main module only: it unwinds the stack (so every
// handle owner closes its handle) on the way to the normal end of the program.
struct ProcessHalt {
    int exitCode;
};

// Ends the program through its normal shutdown with the given exit code. Does not return. It
// throws ProcessHalt through whatever called it, so call it only where no window procedure is on
// the stack (the start-up, a form's creation handler run by CreateForm): inside one it would meet
// that procedure's noexcept barrier and end the program through std::abort.
[[noreturn]] void Halt(int exitCode = 0);

class TApplication final : public MessageWindow, public FormOwner {
public:
    // Creates the application window. When it cannot be made, the error box (with no owner) says
    // so and the program ends through Halt with exit code 1: nothing of it could have an owner.
    TApplication();
    ~TApplication();

    void Initialize() {}
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    HWND Handle() const override { return window_.get(); }
    TForm* MainForm() const { return mainForm_; }

    // Creates the form and runs its creation handler. An error escaping either is reported in the
    // error box; the first form whose creation completes becomes the main form afterwards.
    template <typename TFormClass>
    void CreateForm(TFormClass*& reference) {
        TFormClass* created = nullptr;
        try {
            auto form = std::make_unique<TFormClass>(this);
            TFormClass* const constructed = form.get();
            // In the list before anything points at it: a failed push_back frees the form while
            // nothing refers to it yet.
            forms_.push_back(std::move(form));
            created = constructed;
            reference = created;
            created->DoCreate();
        } catch (const std::exception& error) {
            ShowException(error);
        }
        if (created && !mainForm_) mainForm_ = created;
    }

    // Shows the main form as the program was asked to show its first window, then handles
    // messages until the main form is closed.
    void Run();
    void Terminate();
    void Minimize();
    void Restore();

    // The error box: caption the title alone, the message with a closing full stop.
    void ShowException(const std::exception& error) const override;
    // A message box owned by the application window, captioned with the title as it reads now plus
    // the suffix.
    int ShowMessageBox(const std::string& text, const std::string& captionSuffix, UINT flags) const;

    // The main form is minimised and closed as the application.
    bool MinimizeInPlaceOf(const TForm& form) override;
    void FormClosed(const TForm& form) override;

private:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool HandleTabKey(const MSG& message) const;

    std::string title_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

// The one application object, set while it exists.
extern TApplication* Application;

}  // namespace platform
