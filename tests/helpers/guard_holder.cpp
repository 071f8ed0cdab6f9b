// Holds a game folder's guard object the way a launcher with more rights would: made under a
// security descriptor whose empty DACL grants no one access, so that a launcher can neither open
// it nor make it, as when an elevated launcher or one of another account holds the folder.
//
//   guard_holder.exe <game folder> <ready file> <stop file>
//
// The folder may be named without the trailing backslash that the launcher's own has. Once the object
// has been made, the ready file holds "held", or "error:<code>" when it could not be made or
// existed already; the object is then kept until the stop file appears, two minutes at most.
// Exit code: 0 stopped by the stop file, 1 the time ran out, 2 bad arguments, 3 no object of its
// own, 4 the ready file could not be written.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/FolderGuard.h"
#include "platform/ScopedHandle.h"
#include "tests/helpers/support.h"

namespace {

constexpr DWORD kMaximumHoldMs = 120000;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !*argv[2] || !*argv[3]) {
        std::fprintf(stderr, "usage: guard_holder <game folder> <ready file> <stop file>\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    const std::string ready = argv[2];
    const std::string stop = argv[3];

    ACL emptyList;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(&emptyList, sizeof emptyList, ACL_REVISION) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyList, FALSE)) {
        return helpers::WriteReadyFile(ready, "error:" + std::to_string(GetLastError())) ? 3 : 4;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    const HANDLE made = CreateMutexA(&attributes, FALSE, platform::FolderGuardName(folder).c_str());
    // ERROR_ALREADY_EXISTS with a handle: another's object, with the security it was made with.
    const DWORD error = GetLastError();
    const platform::ScopedHandle guard(made);
    if (!guard.valid() || error == ERROR_ALREADY_EXISTS)
        return helpers::WriteReadyFile(ready, "error:" + std::to_string(error)) ? 3 : 4;
    if (!helpers::WriteReadyFile(ready, "held")) return 4;

    return helpers::HoldUntilStopped(stop, kMaximumHoldMs);
}
