#include "platform/Files.h"

#include <windows.h>

#include <new>

#include "platform/Errors.h"
#include "platform/ScopedHandle.h"

namespace platform {
namespace {

Stamp PackStamp(const FILETIME& lastWrite) {
    FILETIME local;
    WORD date = 0;
    WORD time = 0;
    if (!FileTimeToLocalFileTime(&lastWrite, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        return kNoStamp;
    return static_cast<Stamp>((static_cast<std::uint32_t>(date) << 16) | time);
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of("\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The folder GetTempFileNameA is given for a file to be put at path.
std::string TemporaryFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    return folder.empty() ? "." : folder;
}

// The running executable's path as the system tells it. A path cut at MAX_PATH is not supported;
// it is treated like a path the system cannot tell: empty.
std::string ExecutablePath() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    return std::string(path, length);
}

// Writes all bytes in one call; a short write is the platform's write error.
void WriteAll(HANDLE file, std::string_view bytes) {
    DWORD written = 0;
    if (!bytes.empty() && (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                           written != bytes.size()))
        throw WriteError();
}

// Removes the temporary file unless it has been moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) DeleteFileA(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

std::string LauncherFolder() { return FolderOf(ExecutablePath()); }

std::string LauncherFileName() {
    const std::string path = ExecutablePath();
    return path.substr(FolderOf(path).size());
}

bool PathFits(const std::string& path) { return path.size() < MAX_PATH; }

bool ReplaceablePathFits(const std::string& path) {
    return PathFits(path) && TemporaryFolder(path).size() <= MAX_PATH - 14;
}

bool FullPathFits(const std::string& name) {
    char path[MAX_PATH];
    const DWORD length = GetFullPathNameA(name.c_str(), sizeof path, path, nullptr);
    return length > 0 && length < sizeof path;
}

bool DirectoryExists(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string& name) {
    WIN32_FIND_DATAA entry;
    const ScopedFindHandle search(FindFirstFileA(name.c_str(), &entry));
    return search.valid() && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           PackStamp(entry.ftLastWriteTime) != kNoStamp;
}

Stamp FileStamp(const std::string& name) {
    const ScopedHandle file(CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME lastWrite;
    if (!file.valid() || !GetFileTime(file.get(), nullptr, nullptr, &lastWrite)) return kNoStamp;
    return PackStamp(lastWrite);
}

std::uint32_t DeleteFileEvenReadOnly(const std::string& path) {
    if (DeleteFileA(path.c_str())) return ERROR_SUCCESS;
    const DWORD refusal = GetLastError();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (refusal != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return refusal;
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesA(path.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) return refusal;
    if (DeleteFileA(path.c_str())) return ERROR_SUCCESS;
    const DWORD secondRefusal = GetLastError();
    SetFileAttributesA(path.c_str(), attributes);
    return secondRefusal;
}

void RequireNoFile(const std::string& path) {
    const auto fileThere = [&path] {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    };
    if (!fileThere()) return;
    std::uint32_t refusal = DeleteFileEvenReadOnly(path);
    // A delete can be accepted and the file still stay, where the folder refuses to give up its
    // entries (Wine reports the delete before it unlinks): what counts is that the file is gone.
    if (refusal == ERROR_SUCCESS && fileThere()) refusal = ERROR_ACCESS_DENIED;
    if (refusal != ERROR_SUCCESS) throw FileDeleteError(path, refusal);
}

std::string ReadWholeFile(const std::string& path) {
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw FileOpenError(path, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw FileOpenError(path, GetLastError());
    // More than one read can deliver, or than a 32-bit process could ever hold, is refused before
    // any memory is asked for.
    if (size.QuadPart > MAXDWORD / 2) throw FileTooLargeError(path, ERROR_FILE_TOO_LARGE);
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        throw FileTooLargeError(path, ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD read = 0;
    // A refused read (a region locked by another program) must not pass for an empty file: the
    // configuration would then be replaced by one without the player's settings.
    if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        throw FileOpenError(path, GetLastError());
    bytes.resize(read);
    return bytes;
}

std::optional<std::string> ReadFileIfPresent(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    }
    return ReadWholeFile(path);
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes, const char* temporaryPrefix) {
    // Windows refuses to replace a read-only file, as it refuses to truncate one; some file systems
    // would let the rename through, so the player's protection is checked here.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw FileCreateError(path, ERROR_ACCESS_DENIED);
    char temporaryName[MAX_PATH];
    if (!GetTempFileNameA(TemporaryFolder(path).c_str(), temporaryPrefix, 0, temporaryName))
        throw FileCreateError(path, GetLastError());
    TemporaryFile temporary(temporaryName);
    {
        // Created anew, not truncated: GetTempFileName may name a file it could not create (Wine's
        // does when the folder refuses it), and only this create then reports the real reason.
        const ScopedHandle file(CreateFileA(temporary.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw FileCreateError(path, GetLastError());
        WriteAll(file.get(), bytes);
        if (!FlushFileBuffers(file.get())) throw WriteError();
    }
    if (!MoveFileExA(temporary.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileCreateError(path, GetLastError());
    temporary.Keep();
}

}  // namespace platform
