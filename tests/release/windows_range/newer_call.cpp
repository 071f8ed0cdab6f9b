// Compiled by release_windows_headers with the launcher's definitions: it must NOT compile, since
// GetTickCount64 came with Windows Vista, after the oldest Windows of the range.
#include <windows.h>

ULONGLONG TicksOnVista() { return GetTickCount64(); }
