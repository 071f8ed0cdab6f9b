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

// The same, but for the process and every process it starts from now on, and those in turn: a
// game that hands off to another process and ends is waited for until that one has ended too.
// Call it right after the process was started, before it can start another one.
// The processes go into a job object of their own that limits nothing and ends nothing: closing
// it leaves them running, and a process that asks to leave the job (CREATE_BREAKAWAY_FROM_JOB)
// may, as it could without it. It falls back to waiting for the process alone where the job cannot
// be had: before Windows 8 a process that is in a job already (as children of a launcher started
// by a program that uses jobs are) cannot be put into another one.
// A process that left the job, or that this process may not open, is not waited for.
void WaitForProcessAndItsChildrenHandlingMessages(HANDLE process);

}  // namespace platform
