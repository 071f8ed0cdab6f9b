#pragma once
// The launcher window. Its creation handler is the whole launch sequence: it ends the process on
// every normal path before the window is ever shown.
#include <string_view>

#include "platform/Forms.h"

class TForm1 : public platform::TForm {
public:
    explicit TForm1(platform::FormOwner* owner);

    platform::TMemo* Memo1;
    void FormCreate(platform::TObject* Sender);

protected:
    platform::TNotifyEvent MethodAddress(std::string_view name) override;
};

extern TForm1* Form1;
