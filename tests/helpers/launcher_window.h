#pragma once
// The launcher's window built from its layout resource (launcher_layout.rc), for the programs that
// run the launcher's own window and memo code beside it (memo_probe, bench/edit_probe).
#include "platform/Forms.h"

namespace helpers {

class LauncherWindow : public platform::TForm {
public:
    LauncherWindow() : TForm(nullptr, "TFORM1"), memo(*FindMemo("Memo1")) {}
    platform::TMemo& memo;
};

}  // namespace helpers
