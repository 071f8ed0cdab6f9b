#pragma once
// Waiting for another process for as long as it runs, which may be hours.
#include <windows.h>

#include "platform/ScopedHandle.h"

namespace platform {

// A job object that this process has joined, so that every process it starts from now on is born
// in it, and those processes' own children in turn; empty where no job can be had. Joined before
// the start rather than assigned after it: a process cannot be started suspended through the shell,
// and one that hands off at once would otherwise be gone, its child outside the job, before the
// assignment. The job limits nothing and ends nothing: closing it leaves its processes running, and
// a process that asks to leave it (CREATE_BREAKAWAY_FROM_JOB) may. It does stay theirs: before
// Windows 8 a process can be in one job only, so they cannot put their own children into another.
// Also before Windows 8, a process that is in a job already (as a program that uses jobs may start
// the launcher) cannot join another one, and the job stays empty.
ScopedHandle JoinNewJob();

// Returns when the process has ended and, given the job of JoinNewJob, when every other process of
// that job has ended too: a game that hands off to another process and ends is waited for until that
// one has ended. Returns at once for a handle that cannot be waited on, and when this thread is asked
// to quit (the quit message is put back for whoever reads the queue next). A process that left the
// job, or that this process may not open, is not waited for.
// Meanwhile the thread's windows get their messages: a hidden window that does not answer keeps
// every program that sends a message to all top-level windows (SendMessage with HWND_BROADCAST,
// as settings dialogs do) waiting for as long as the process runs.
void WaitForProcessHandlingMessages(HANDLE process, HANDLE job);

}  // namespace platform
