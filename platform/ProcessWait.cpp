#include "platform/ProcessWait.h"

namespace platform {
namespace {

// Hands every queued message to its window; false when a quit message came.
bool HandleQueuedMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return true;
}

}  // namespace

void WaitForProcessHandlingMessages(HANDLE process) {
    // Messages queued before the wait would not wake it: they are handled first.
    while (HandleQueuedMessages()) {
        if (MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0 + 1) return;
    }
}

}  // namespace platform
