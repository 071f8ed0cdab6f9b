/*
 * Builds JSON text by appending to one string, converts text through a code page, and writes files
 * that other processes may be watching or appending to. The JSON methods share a stack with one
 * flag per open bracket and a flag for a pending key, and each item consults them through
 * Separate() before it is written. Calls must therefore come in document order, with every Open
 * matched by a Close.
 */
#include "tests/helpers/support.h"

#include <cstdio>

namespace helpers {

// The comma is settled before the push, so it belongs to the enclosing container and the new one
// starts with its own first-item flag.
Json& Json::Open(char bracket) {
    Separate();
    out_ += bracket;
    first_.push_back(true);
    return *this;
}

Json& Json::Close(char bracket) {
    out_ += bracket;
    first_.pop_back();
    return *this;
}

// Ansi() places the comma before the key, then afterKey_ makes the value skip its own: keys a and
// b with values 1 and 2 give {"a":1,"b":2}.
Json& Json::Key(std::string_view key) {
    Ansi(key);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

Json& Json::Ansi(std::string_view bytes) {
    Separate();
    out_ += '"';
    for (const char c : bytes) Escape(static_cast<unsigned char>(c));
    out_ += '"';
    return *this;
}

Json& Json::Wide(std::wstring_view text) {
    Separate();
    out_ += '"';
    for (const wchar_t c : text) Escape(static_cast<unsigned>(c));
    out_ += '"';
    return *this;
}

Json& Json::Rect(const RECT& r) {
    return Open('[').Int(r.left).Int(r.top).Int(r.right).Int(r.bottom).Close(']');
}

Json& Json::Raw(std::string_view text) {
    Separate();
    out_ += text;
    return *this;
}

// A value right after its key needs no comma; any other item after the first one does.
void Json::Separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // Outside any bracket there is no list to separate.
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
}

void Json::Escape(unsigned code) {
    if (code == '"' || code == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(code);
    } else if (code < 0x20 || code > 0x7E) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", code & 0xFFFF);
        out_ += escaped;
    } else {
        out_ += static_cast<char>(code);
    }
}

std::string Narrow(std::wstring_view text, UINT codePage) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // in the size.
    const int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Widen(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), size);
    return out;
}

DWORD WriteToFile(const std::wstring& path, std::string_view bytes, WriteMode mode) {
    const bool append = mode == WriteMode::Append;
    // Writers of one file take turns: Wine appends by seeking to the end and then writing, so two
    // processes appending at once can write over each other's line.
    platform::ScopedHandle file;
    DWORD error = ERROR_SHARING_VIOLATION;
    // Only a sharing violation is retried, with 499 sleeps of 10 ms, so about five seconds at
    // least; any other error ends the loop at once.
    for (int attempt = 0; attempt < 500 && error == ERROR_SHARING_VIOLATION; ++attempt) {
        if (attempt > 0) Sleep(10);
        file.reset(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        error = file.valid() ? ERROR_SUCCESS : GetLastError();
    }
    if (!file.valid()) return error;
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return GetLastError();
    return written == bytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

bool WriteReadyFile(const std::string& ready, const std::string& content) {
    if (ready.empty()) return true;
    const std::string partial = ready + ".part";
    return WriteToFile(Widen(partial), content) == ERROR_SUCCESS &&
           MoveFileExA(partial.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

int HoldUntilStopped(const std::string& stop, DWORD holdMs) {
    // GetTickCount, not GetTickCount64, which the helpers built like the launcher do not have;
    // the difference stays right across its wrap.
    const DWORD start = GetTickCount();
    // With no stop file named, only the time limit ends the loop, so the result is 1.
    while (stop.empty() || GetFileAttributesA(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= holdMs) return 1;
        Sleep(20);
    }
    return 0;
}

}  // namespace helpers
