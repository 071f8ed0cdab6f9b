// The guard's names of one folder spelled in several ways, from the launcher's own code.
//
//   guard_name.exe <report file> <case>=<spelling>...
//
// A spelling "short:<path>" stands for the 8.3 short form of <path>, made here with
// GetShortPathNameA, since only the file system knows it. The report holds one line for each case:
//   <case> TAB <spelling used> TAB <FolderGuardName> TAB <FolderPathGuardName> CR LF
// so that a test can see that every spelling gives one name, and that the path's own name folds
// what a path can fold when the folder gives no identity.
// Exit code: 0 report written, 2 bad arguments, 3 no short form, 4 the report could not be written.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/FolderGuard.h"
#include "tests/helpers/support.h"

namespace {

constexpr char kShortPrefix[] = "short:";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !*argv[1]) {
        std::fprintf(stderr, "usage: guard_name <report file> <case>=<spelling>...\n");
        return 2;
    }
    std::string report;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) return 2;
        std::string spelling = argument.substr(equals + 1);
        if (spelling.rfind(kShortPrefix, 0) == 0) {
            const std::string path = spelling.substr(std::strlen(kShortPrefix));
            char shortForm[MAX_PATH];
            const DWORD length = GetShortPathNameA(path.c_str(), shortForm, sizeof shortForm);
            if (length == 0 || length >= sizeof shortForm) return 3;
            spelling.assign(shortForm, length);
        }
        report += argument.substr(0, equals) + '\t' + spelling + '\t' + platform::FolderGuardName(spelling) + '\t' +
                  platform::FolderPathGuardName(spelling) + "\r\n";
    }
    return helpers::WriteToFile(helpers::Widen(argv[1]), report) == ERROR_SUCCESS ? 0 : 4;
}
