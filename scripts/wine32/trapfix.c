/* Preloaded into 32-bit Wine under qemu-i386, in an emulated route only (see
 * scripts/setup-wine32.sh): where the kernel runs 32-bit code itself, it reports every trap number,
 * and a native route preloads nothing.
 *
 * QEMU's user-mode emulator (7.2 and 10 alike) hands SIGSEGV, SIGILL, SIGFPE, SIGBUS and SIGTRAP to the guest with
 * the x86 trap number in the signal context set to -1. Wine's i386 handlers decide the Windows
 * exception code by that number, so every fault, even one Wine would handle itself (a guard
 * page, a write-watched page), became an unhandled "illegal instruction". This library wraps the
 * handlers the program installs and, only where the number is -1, derives it from the signal and
 * its si_code the way the processor would have reported it.
 *
 * Built with -nostdlib against the sysroot's libc: no start files, no libgcc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <ucontext.h>

enum {
    kDivideError = 0,
    kDebug = 1,
    kBreakpoint = 3,
    kOverflow = 4,
    kInvalidOpcode = 6,
    kSegmentNotPresent = 11,
    kGeneralProtection = 13,
    kPageFault = 14,
    kFloatingPoint = 16,
    kAlignmentCheck = 17,
};

typedef void (*Handler)(int, siginfo_t*, void*);
typedef int (*SigactionFunction)(int, const struct sigaction*, struct sigaction*);

static Handler programHandlers[_NSIG];

static int TrapNumber(int signal, int code) {
    switch (signal) {
    case SIGSEGV:
        /* A fault on a page is a page fault; the kernel (and QEMU) say SI_KERNEL for the rest. */
        return code == SEGV_MAPERR || code == SEGV_ACCERR || code == SEGV_PKUERR ? kPageFault : kGeneralProtection;
    case SIGBUS:
        return code == BUS_ADRALN ? kAlignmentCheck : kSegmentNotPresent;
    case SIGILL:
        return kInvalidOpcode;
    case SIGFPE:
        if (code == FPE_INTDIV) return kDivideError;
        if (code == FPE_INTOVF) return kOverflow;
        return kFloatingPoint;
    case SIGTRAP:
        /* int3 arrives as SI_KERNEL; QEMU reports a single step (trap flag) as TRAP_BRKPT, the
         * kernel as TRAP_TRACE; both are the debug exception, which Wine needs to tell a step
         * from a breakpoint. */
        return code == SI_KERNEL ? kBreakpoint : kDebug;
    default:
        return -1;
    }
}

static void FixTrapNumber(int signal, siginfo_t* info, void* context) {
    greg_t* registers = ((ucontext_t*)context)->uc_mcontext.gregs;
    if (registers[REG_TRAPNO] == -1) registers[REG_TRAPNO] = TrapNumber(signal, info->si_code);
    programHandlers[signal](signal, info, context);
}

static int IsFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    static SigactionFunction next;
    if (!next) next = (SigactionFunction)dlsym(RTLD_NEXT, "sigaction");
    if (signal <= 0 || signal >= _NSIG || !IsFault(signal)) return next(signal, action, old);

    const Handler previous = programHandlers[signal];
    struct sigaction wrapped;
    if (action && (action->sa_flags & SA_SIGINFO)) {
        wrapped = *action;
        wrapped.sa_sigaction = FixTrapNumber;
        programHandlers[signal] = action->sa_sigaction;
        action = &wrapped;
    }
    const int result = next(signal, action, old);
    if (result != 0) programHandlers[signal] = previous;
    else if (old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == FixTrapNumber) old->sa_sigaction = previous;
    return result;
}

/* The preload is meant for this process only: 64-bit programs it starts would only warn about
 * a library of the wrong class. */
__attribute__((constructor)) static void ForgetPreload(void) { unsetenv("LD_PRELOAD"); }
