#include "platform/Errors.h"

#include "core/ErrorText.h"

namespace platform {

std::string SystemErrorDescription(DWORD errorCode) {
    char buffer[1024];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        errorCode, 0, buffer, sizeof buffer, nullptr);
    return core::SystemErrorText(std::string_view(buffer, length), errorCode);
}

// The message texts below are the platform's own, byte for byte (Windows-1252): they must not change.
EFOpenError FileOpenError(const std::string& path, DWORD errorCode) {
    return EFOpenError("Datei " + path + " kann nicht ge\xF6" "ffnet werden. " + SystemErrorDescription(errorCode));
}

EFTooLargeError FileTooLargeError(const std::string& path, DWORD errorCode) {
    return EFTooLargeError(FileOpenError(path, errorCode).what());
}

EFCreateError FileCreateError(const std::string& path, DWORD errorCode) {
    return EFCreateError("Datei \"" + path + "\" kann nicht erstellt werden. " + SystemErrorDescription(errorCode));
}

// Worded as the open error is, since it is the platform's report of the same kind of refusal.
EFDeleteError FileDeleteError(const std::string& path, DWORD errorCode) {
    return EFDeleteError("Datei " + path + " kann nicht gel\xF6" "scht werden. " + SystemErrorDescription(errorCode));
}

EWriteError WriteError() { return EWriteError("Stream-Schreibfehler"); }

EConvertError ConvertError(const std::string& valueText) {
    return EConvertError("'" + valueText + "' ist kein g\xFC" "ltiger Integerwert");
}

EInvalidOperation MemoCapacityError() {
    return EInvalidOperation("Text \xFC" "berschreitet Memo-Kapazit\xE4" "t");
}

}  // namespace platform
