#pragma once
// The platform's error classes and their message texts (Windows-1252 bytes).
#include <windows.h>

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class EFOpenError : public Exception { using Exception::Exception; };
// A file too large to be read into memory whole; reported as the open error it is.
class EFTooLargeError : public EFOpenError { using EFOpenError::EFOpenError; };
class EFCreateError : public Exception { using Exception::Exception; };
class EFDeleteError : public Exception { using Exception::Exception; };
class EWriteError : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };
class EInvalidOperation : public Exception { using Exception::Exception; };

// The system's own description of an error code, without its trailing full stop and line break,
// so that a report can be traced back to the failing call; "Fehler <code>" when it has none.
std::string SystemErrorDescription(DWORD errorCode);

EFOpenError FileOpenError(const std::string& path, DWORD errorCode);
EFTooLargeError FileTooLargeError(const std::string& path, DWORD errorCode);
EFCreateError FileCreateError(const std::string& path, DWORD errorCode);
EFDeleteError FileDeleteError(const std::string& path, DWORD errorCode);
EWriteError WriteError();
EConvertError ConvertError(const std::string& valueText);
EInvalidOperation MemoCapacityError();

}  // namespace platform
