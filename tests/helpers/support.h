#pragma once
// What the test helpers share: their JSON reports, text conversion, writing a file, the holders'
// handshake, and owners
// for the handles that the product's owner has no traits for.
#include <windows.h>

#include "platform/ScopedHandle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helpers {

// Builds a JSON document in order: Open('{'), Key("name"), a value, ..., Close('}').
// Ansi() takes ANSI text or any other bytes and carries every byte outside printable ASCII as
// one \u00XX code point, so a reader that encodes the text as Latin-1 gets the exact bytes back.
class Json {
public:
    Json& Open(char bracket);
    Json& Close(char bracket);
    Json& Key(std::string_view key);
    Json& Ansi(std::string_view bytes);
    // null for none (a template, so that a plain string never converts to an optional one)
    template <typename Text>
    Json& Ansi(const std::optional<Text>& bytes) { return bytes ? Ansi(*bytes) : Null(); }
    Json& Wide(std::wstring_view text);
    Json& Int(long long value) { return Raw(std::to_string(value)); }
    Json& UInt(unsigned long long value) { return Raw(std::to_string(value)); }
    Json& Bool(bool value) { return Raw(value ? "true" : "false"); }
    Json& Null() { return Raw("null"); }
    Json& Rect(const RECT& r);
    Json& Hwnd(HWND h) { return UInt(reinterpret_cast<UINT_PTR>(h)); }
    const std::string& str() const noexcept { return out_; }

private:
    Json& Raw(std::string_view text);
    void Separate();
    void Escape(unsigned code);

    std::string out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

// Text between UTF-16 and a code page (CP_ACP: the ANSI code page the launcher's texts use).
std::string Narrow(std::wstring_view text, UINT codePage = CP_ACP);
std::wstring Widen(std::string_view text, UINT codePage = CP_ACP);

// Replace: creates or truncates the file, kept unshared while it is written. Append: adds at the
// end even while another program appends to the same file.
enum class WriteMode { Replace, Append };
// Writes the bytes in one write; 0, or the failing call's error code.
DWORD WriteToFile(const std::wstring& path, std::string_view bytes, WriteMode mode = WriteMode::Replace);

// A holder's handshake with its test: the ready file is written beside its place and renamed onto
// it, so its content is there as soon as it exists (nothing to write when no ready file is named);
// then the holder holds until the stop file appears, 0, or holdMs have passed, 1.
bool WriteReadyFile(const std::string& ready, const std::string& content);
int HoldUntilStopped(const std::string& stop, DWORD holdMs);

struct ModuleTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { FreeLibrary(h); }
};

template <typename Pointer>
struct LocalMemoryTraits {
    using Handle = Pointer;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { LocalFree(h); }
};

using ScopedModule = platform::ScopedResource<ModuleTraits>;

}  // namespace helpers
