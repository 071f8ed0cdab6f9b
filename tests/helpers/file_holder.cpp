// Holds a file or folder open for the fault tests, the way another program (a text editor, a
// virus scanner, a second game) would, so the launcher meets a file it cannot open, delete or
// replace.
//
//   file_holder.exe <path> --share none|read|write|delete|readwrite|all[,...]
//                   [--access read|write|readwrite|none] [--ready <file>] [--stop <file>]
//                   [--hold-ms N] [--lock]
//   --lock also locks the whole file against other programs' reads and writes.
//
// <path> must exist; a folder is opened as a folder. Share and access words may be joined with
// commas ("read,delete"). Once the open has been tried, the ready file is put in place in one
// rename, holding "held" or "error:<code>", so a test never sees it half written and learns at
// once that the handle is open (or why not). The handle is then kept until the stop file appears
// or the hold time (default 60000 ms, at most 600000 ms) runs out, whichever comes first.
// Exit code: 0 stopped by the stop file, 1 the hold time ran out, 2 bad arguments, 3 the path
// could not be opened, 4 the ready file could not be written.
#include <windows.h>

#include "platform/ScopedHandle.h"
#include "tests/helpers/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr DWORD kDefaultHoldMs = 60000;
constexpr DWORD kMaximumHoldMs = 600000;

using Handle = platform::ScopedHandle;

struct Options {
    std::string path;
    DWORD share = 0;
    DWORD access = GENERIC_READ;
    std::string ready;
    std::string stop;
    DWORD holdMs = kDefaultHoldMs;
    bool lock = false;
};

struct Word {
    const char* name;
    DWORD bits;
};

constexpr Word kShareWords[] = {{"none", 0},
                                {"read", FILE_SHARE_READ},
                                {"write", FILE_SHARE_WRITE},
                                {"delete", FILE_SHARE_DELETE},
                                {"readwrite", FILE_SHARE_READ | FILE_SHARE_WRITE},
                                {"all", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}};
constexpr Word kAccessWords[] = {{"none", 0},
                                 {"read", GENERIC_READ},
                                 {"write", GENERIC_WRITE},
                                 {"readwrite", GENERIC_READ | GENERIC_WRITE}};

// A comma-joined list of words from the table; nullopt for an unknown or empty word.
template <std::size_t N>
std::optional<DWORD> ParseWords(const std::string& text, const Word (&table)[N]) {
    DWORD bits = 0;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(',', begin);
        const std::string word = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        bool known = false;
        for (const Word& entry : table) {
            if (word == entry.name) {
                bits |= entry.bits;
                known = true;
            }
        }
        if (!known) return std::nullopt;
        if (end == std::string::npos) return bits;
        begin = end + 1;
    }
}

std::optional<DWORD> ParseMs(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0') return std::nullopt;
    return value > kMaximumHoldMs ? kMaximumHoldMs : static_cast<DWORD>(value);
}

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    bool shareGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--share" && hasValue) {
            const auto bits = ParseWords(argv[++i], kShareWords);
            if (!bits) return std::nullopt;
            options.share = *bits;
            shareGiven = true;
        } else if (argument == "--access" && hasValue) {
            const auto bits = ParseWords(argv[++i], kAccessWords);
            if (!bits) return std::nullopt;
            options.access = *bits;
        } else if (argument == "--ready" && hasValue) {
            options.ready = argv[++i];
        } else if (argument == "--stop" && hasValue) {
            options.stop = argv[++i];
        } else if (argument == "--hold-ms" && hasValue) {
            const auto ms = ParseMs(argv[++i]);
            if (!ms) return std::nullopt;
            options.holdMs = *ms;
        } else if (argument == "--lock") {
            options.lock = true;
        } else if (argument.rfind("--", 0) != 0 && options.path.empty()) {
            options.path = argument;
        } else {
            return std::nullopt;
        }
    }
    // Sharing is the point of the tool: it is never left to a default.
    if (options.path.empty() || !shareGiven) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: file_holder <path> --share none|read|write|delete|readwrite|all[,...] "
                     "[--access read|write|readwrite|none] [--ready <file>] [--stop <file>] [--hold-ms N] [--lock]\n");
        return 2;
    }

    const DWORD attributes = GetFileAttributesA(options->path.c_str());
    // A folder opens only with backup semantics; a file must not get them, or its open would
    // succeed where the launcher's cannot.
    const DWORD flags = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                            ? FILE_FLAG_BACKUP_SEMANTICS
                            : FILE_ATTRIBUTE_NORMAL;
    const Handle held(CreateFileA(options->path.c_str(), options->access, options->share, nullptr, OPEN_EXISTING,
                                  flags, nullptr));
    if (!held.valid()) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "file_holder: cannot open %s: error %lu\n", options->path.c_str(), error);
        return helpers::WriteReadyFile(options->ready, "error:" + std::to_string(error)) ? 3 : 4;
    }
    if (options->lock && !LockFile(held.get(), 0, 0, MAXDWORD, MAXDWORD)) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "file_holder: cannot lock %s: error %lu\n", options->path.c_str(), error);
        return helpers::WriteReadyFile(options->ready, "error:" + std::to_string(error)) ? 3 : 4;
    }
    if (!helpers::WriteReadyFile(options->ready, "held")) return 4;

    return helpers::HoldUntilStopped(options->stop, options->holdMs);
}
