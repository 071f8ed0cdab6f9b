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

FolderGuard::FolderGuard(const std::string& folder) {
    const std::string name = core::InstanceName(FolderKey(folder));
    object_.reset(CreateMutexA(nullptr, FALSE, name.c_str()));
    takenElsewhere_ = object_.valid() && GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace platform
