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

// True when the process has ended; false when the wait was left for a quit message or failed.
bool WaitHandlingMessages(HANDLE process) {
    // Messages queued before the wait would not wake it: they are handled first.
    while (HandleQueuedMessages()) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) return true;
        if (woken != WAIT_OBJECT_0 + 1) return false;
    }
    return false;
}

// Room for the ids of this many processes; a job holding more still names the first of them.
constexpr DWORD kListedProcesses = 64;

struct ProcessIdList {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[kListedProcesses - 1];
};

// A process of the job other than this one that still runs, or an empty handle when there is none.
// The job's list may still name a process that has ended, and an id may have been given to a
// process outside the job since: each one is checked before it is waited for.
ScopedHandle RunningProcessOf(HANDLE job) {
    ProcessIdList ids;
    ZeroMemory(&ids, sizeof ids);
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr) &&
        GetLastError() != ERROR_MORE_DATA)
        return {};
    const DWORD listed = ids.list.NumberOfProcessIdsInList < kListedProcesses ? ids.list.NumberOfProcessIdsInList
                                                                               : kListedProcesses;
    for (DWORD i = 0; i < listed; ++i) {
        const DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
        if (id == GetCurrentProcessId()) continue;
        ScopedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
        BOOL inJob = FALSE;
        if (process.valid() && IsProcessInJob(process.get(), job, &inJob) && inJob &&
            WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT)
            return process;
    }
    return {};
}

}  // namespace

ScopedHandle JoinNewJob() {
    ScopedHandle job(CreateJobObjectA(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job.valid() && (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
                        !AssignProcessToJobObject(job.get(), GetCurrentProcess())))
        job.reset();
    return job;
}

void WaitForProcessHandlingMessages(HANDLE process, HANDLE job) {
    // Each wait is for a process that ran when it was picked, so the loop never spins.
    ScopedHandle next;
    for (HANDLE waited = process; WaitHandlingMessages(waited); waited = next.get()) {
        if (job == nullptr) return;
        next = RunningProcessOf(job);
        if (!next.valid()) return;
    }
}

}  // namespace platform
