#pragma once
// Waiting for another process for as long as it runs, which may be hours.
#include <windows.h>

namespace platform {

// Returns when the process has ended (at once for a handle that cannot be waited on), or when this
// thread is asked to quit (the quit message is put back for whoever reads the queue next).
// Meanwhile the thread's windows get their messages: a hidden window that does not answer keeps
// every program that sends a message to all top-level windows (SendMessage with HWND_BROADCAST,
// as settings dialogs do) waiting for as long as the process runs.
void WaitForProcessHandlingMessages(HANDLE process);

}  // namespace platform
