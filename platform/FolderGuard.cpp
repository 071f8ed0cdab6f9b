#include "platform/FolderGuard.h"

#include <windows.h>

#include <optional>

#include "core/InstanceName.h"

namespace platform {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// \\?\C:\Games\EF\ names C:\Games\EF\, and \\?\UNC\server\share\ names \\server\share\; the
// rest of the path stays as written.
std::string WithoutDevicePrefix(const std::string& folder) {
    if (!StartsWith(folder, "\\\\?\\") && !StartsWith(folder, "\\\\.\\")) return folder;
    const std::string rest = folder.substr(4);
    std::string head = rest.substr(0, 4);
    if (!head.empty()) CharUpperBuffA(head.data(), static_cast<DWORD>(head.size()));
    return head == "UNC\\" ? "\\\\" + rest.substr(4) : rest;
}

std::string FolderPathKey(const std::string& folder) {
    const std::string path = WithoutDevicePrefix(folder);
    char longForm[MAX_PATH];
    const DWORD length = GetLongPathNameA(path.c_str(), longForm, sizeof longForm);
    std::string key = length > 0 && length < sizeof longForm ? std::string(longForm, length) : path;
    if (!key.empty()) CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

void AppendBytes(std::string& key, DWORD value) {
    for (int shift = 0; shift < 32; shift += 8) key += static_cast<char>((value >> shift) & 0xFF);
}

// The volume's serial number and the folder's index on it, behind a '*', which no path key starts
// with. Opening a folder for its attributes alone needs no right to read it, and sharing everything
// keeps it from standing in anyone's way; backup semantics is what lets CreateFile open a folder.
std::optional<std::string> FolderIdentityKey(const std::string& folder) {
    const ScopedHandle handle(CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information)) return std::nullopt;
    if (information.nFileIndexHigh == 0 && information.nFileIndexLow == 0) return std::nullopt;
    std::string key = "*";
    AppendBytes(key, information.dwVolumeSerialNumber);
    AppendBytes(key, information.nFileIndexHigh);
    AppendBytes(key, information.nFileIndexLow);
    return key;
}

}  // namespace

std::string FolderPathGuardName(const std::string& folder) { return core::InstanceName(FolderPathKey(folder)); }

std::string FolderGuardName(const std::string& folder) {
    if (const std::optional<std::string> identity = FolderIdentityKey(folder)) return core::InstanceName(*identity);
    return FolderPathGuardName(folder);
}

FolderGuard::FolderGuard(const std::string& folder) {
    const HANDLE object = CreateMutexA(nullptr, FALSE, FolderGuardName(folder).c_str());
    const DWORD error = GetLastError();
    object_.reset(object);
    takenElsewhere_ = object_.valid() ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
}

}  // namespace platform
