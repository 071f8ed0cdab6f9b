/* Raises each processor fault the trap fix knows once and prints, a line each, the trap number
 * and error code its signal handler saw: "<fault> <trapno> <err>". Built for i386 and run under
 * qemu-i386 by test_trap_numbers.py. -nostdlib: its own entry point, the sysroot's libc. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <ucontext.h>

static sigjmp_buf back;
static const char* fault;
static volatile int steps;

static void Report(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)info;
    greg_t* registers = ((ucontext_t*)context)->uc_mcontext.gregs;
    printf("%s %d %d\n", fault, (int)registers[REG_TRAPNO], (int)registers[REG_ERR]);
    fflush(stdout);
    if (signal != SIGTRAP) siglongjmp(back, 1);
    if (++steps >= 2) registers[REG_EFL] &= ~0x100; /* stop stepping */
}

static const char readOnly[64] = "constant";

#define RAISE(name, code)          \
    do {                           \
        fault = name;              \
        if (!sigsetjmp(back, 1)) { \
            code;                  \
        }                          \
    } while (0)

void _start(void) {
    struct sigaction action = {0};
    action.sa_sigaction = Report;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    const int signals[] = {SIGSEGV, SIGILL, SIGFPE, SIGTRAP};
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) sigaction(signals[i], &action, NULL);

    struct sigaction installed;
    sigaction(SIGSEGV, NULL, &installed);
    printf("handler-reported-back %d 0\n", installed.sa_sigaction == Report);

    RAISE("write-read-only", *(volatile char*)readOnly = 1);
    RAISE("read-unmapped", (void)*(volatile char*)16);
    RAISE("invalid-opcode", __asm__ volatile("ud2"));
    RAISE("privileged", __asm__ volatile("hlt"));
    RAISE("divide", { volatile int zero = 0; printf("%d\n", 5 / zero); });
    fault = "breakpoint";
    __asm__ volatile("int3");
    fault = "single-step";
    __asm__ volatile("pushf; orl $0x100, (%esp); popf; nop; nop; nop");
    exit(0);
}
