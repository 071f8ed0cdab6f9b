// Compiled by release_windows_headers with the launcher's definitions: a function that the oldest
// Windows of the range has must compile, so that the other file fails for its function alone.
#include <windows.h>

DWORD TicksOnTheOldestWindows() { return GetTickCount(); }
