#include "platform/FolderGuard.h"

#include <windows.h>

#include "core/InstanceName.h"

namespace platform {
namespace {

std::string FolderKey(const std::string& folder) {
    char longForm[MAX_PATH];
    const DWORD length = GetLongPathNameA(folder.c_str(), longForm, sizeof longForm);
    std::string key = length > 0 && length < sizeof longForm ? std::string(longForm, length) : folder;
    if (!key.empty()) CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace

std::string FolderGuardName(const std::string& folder) { return core::InstanceName(FolderKey(folder)); }

FolderGuard::FolderGuard(const std::string& folder) {
    const HANDLE object = CreateMutexA(nullptr, FALSE, FolderGuardName(folder).c_str());
    const DWORD error = GetLastError();
    object_.reset(object);
    takenElsewhere_ = object_.valid() ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
}

}  // namespace platform
