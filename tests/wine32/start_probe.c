/* A Windows program that starts a child and waits for it, the way the launcher starts the game
 * (test_starts_wine32.py).
 *   start_probe.exe REPORT RELEASE [CHILD] the parent: starts CHILD (another build of this
 *                                         program; itself when not given) as "CHILD child
 *                                         RELEASE", writes "child_exit=N" or "create_error=N"
 *   start_probe.exe child RELEASE         the child: waits until the file RELEASE exists (at most
 *                                         a minute), so the test can look at it from outside, and
 *                                         returns its own word size in bits
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static int run_child(const char *release) {
    for (int waited = 0; waited < 60000 && GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES; waited += 20)
        Sleep(20);
    return (int)(sizeof(void *) * 8);
}

static int run_parent(const char *report_path, const char *release, const char *program) {
    char self[MAX_PATH];
    char command[3 * MAX_PATH];
    char result[64];
    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(command, sizeof command, "\"%s\" child \"%s\"", program ? program : self, release);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
        snprintf(result, sizeof result, "create_error=%lu\n", GetLastError());
    } else {
        DWORD code = 0;
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        snprintf(result, sizeof result, "child_exit=%lu\n", code);
    }
    /* Written only now: a report that exists is the parent's last word. */
    FILE *report = fopen(report_path, "w");
    if (!report) return 2;
    fputs(result, report);
    return fclose(report) == 0 ? 0 : 3;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "child") == 0) return run_child(argv[2]);
    if (argc == 3) return run_parent(argv[1], argv[2], NULL);
    if (argc == 4) return run_parent(argv[1], argv[2], argv[3]);
    return 1;
}
