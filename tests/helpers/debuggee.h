// What the UI driver needs to know about the program it debugs, for a 64-bit and a 32-bit
// program alike: its image files as the loader maps them, and its memory.
//
// A 32-bit program runs here natively or under QEMU's user-mode emulator, by the Wine route (see
// scripts/setup-wine32.sh). Wine serves ReadProcessMemory and WriteProcessMemory from the address
// space the kernel sees. Under QEMU 7.2, which an emulated route falls back to where the mirror
// serves no newer one, the program's memory sits there one page above the addresses the program
// itself uses (that QEMU cannot map page 0); under QEMU 10, as natively, at the same addresses.
// DebuggeeMemory finds that distance once, by looking for the program's own image headers near
// the base address the debug event names, and applies it to every read and write. Everything the
// program does itself (VirtualProtectEx runs inside it, thread contexts come from it) uses its
// own addresses.
#pragma once

#include <windows.h>

#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace debuggee {

// A PE file opened by the debugger's events, read through its handle (never owned here).
class ImageFile {
public:
    explicit ImageFile(HANDLE file) : file_(file) {
        IMAGE_DOS_HEADER dos{};
        if (!Read(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return;
        const uint64_t nt = static_cast<uint64_t>(dos.e_lfanew);
        DWORD signature = 0;
        IMAGE_FILE_HEADER header{};
        WORD magic = 0;
        if (!Read(nt, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
            !Read(nt + sizeof signature, &header, sizeof header) ||
            !Read(nt + sizeof signature + sizeof header, &magic, sizeof magic))
            return;
        const uint64_t optional = nt + sizeof signature + sizeof header;
        if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            IMAGE_OPTIONAL_HEADER32 o{};
            if (!Read(optional, &o, sizeof o)) return;
            exports_ = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
            headerSize_ = o.SizeOfHeaders;
        } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            IMAGE_OPTIONAL_HEADER64 o{};
            if (!Read(optional, &o, sizeof o)) return;
            exports_ = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
            headerSize_ = o.SizeOfHeaders;
        } else {
            return;
        }
        sections_.resize(header.NumberOfSections);
        if (!sections_.empty() &&
            !Read(optional + header.SizeOfOptionalHeader, sections_.data(),
                  static_cast<DWORD>(sections_.size() * sizeof(IMAGE_SECTION_HEADER))))
            return;
        machine_ = header.Machine;
    }

    bool valid() const noexcept { return machine_ != 0; }
    bool is32Bit() const noexcept { return machine_ == IMAGE_FILE_MACHINE_I386; }

    // The first bytes of the file, which the loader maps unchanged at the image base.
    std::vector<BYTE> Headers(size_t size) const {
        std::vector<BYTE> bytes(size < headerSize_ ? size : headerSize_);
        if (!Read(0, bytes.data(), static_cast<DWORD>(bytes.size()))) bytes.clear();
        return bytes;
    }

    // Bytes of the mapped image at an RVA, as the file holds them.
    std::optional<std::vector<BYTE>> BytesAt(DWORD rva, DWORD size) const {
        for (const IMAGE_SECTION_HEADER& s : sections_) {
            if (rva < s.VirtualAddress || rva + size > s.VirtualAddress + s.SizeOfRawData) continue;
            std::vector<BYTE> bytes(size);
            if (!Read(uint64_t{s.PointerToRawData} + (rva - s.VirtualAddress), bytes.data(), size)) return std::nullopt;
            return bytes;
        }
        return std::nullopt;
    }

    // The DLL's own name and the RVA of one of its exported functions, from its export table.
    std::string ExportedName() const {
        const std::vector<BYTE> table = ExportTable();
        if (table.empty()) return {};
        const auto& directory = *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(table.data());
        return StringIn(table, directory.Name);
    }

    std::optional<DWORD> ExportRva(const char* function) const {
        const std::vector<BYTE> table = ExportTable();
        if (table.empty()) return std::nullopt;
        const auto& directory = *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(table.data());
        constexpr DWORD kRvaSize = sizeof(DWORD), kOrdinalSize = sizeof(WORD);
        for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
            const auto nameRva = ValueIn<DWORD>(table, directory.AddressOfNames + i * kRvaSize);
            if (!nameRva || StringIn(table, *nameRva) != function) continue;
            const auto ordinal = ValueIn<WORD>(table, directory.AddressOfNameOrdinals + i * kOrdinalSize);
            if (!ordinal) return std::nullopt;
            return ValueIn<DWORD>(table, directory.AddressOfFunctions + DWORD{*ordinal} * kRvaSize);
        }
        return std::nullopt;
    }

private:
    bool Read(uint64_t offset, void* buffer, DWORD size) const {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        return ReadFile(file_, buffer, size, &got, &at) && got == size;
    }

    // The export directory with the name, ordinal and function tables it points to, which the
    // linker keeps inside the directory's range.
    std::vector<BYTE> ExportTable() const {
        if (exports_.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return {};
        return BytesAt(exports_.VirtualAddress, exports_.Size).value_or(std::vector<BYTE>{});
    }

    template <typename T>
    std::optional<T> ValueIn(const std::vector<BYTE>& table, DWORD rva) const {
        const DWORD offset = rva - exports_.VirtualAddress;
        if (rva < exports_.VirtualAddress || offset + sizeof(T) > table.size()) return std::nullopt;
        T value;
        std::memcpy(&value, table.data() + offset, sizeof value);
        return value;
    }

    std::string StringIn(const std::vector<BYTE>& table, DWORD rva) const {
        const DWORD offset = rva - exports_.VirtualAddress;
        if (rva < exports_.VirtualAddress || offset >= table.size()) return {};
        const auto* start = reinterpret_cast<const char*>(table.data() + offset);
        return std::string(start, strnlen(start, table.size() - offset));
    }

    HANDLE file_;
    WORD machine_ = 0;
    DWORD headerSize_ = 0;
    IMAGE_DATA_DIRECTORY exports_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

// The debuggee's memory at the addresses the debuggee itself uses.
class DebuggeeMemory {
public:
    explicit DebuggeeMemory(HANDLE process) noexcept : process_(process) {}

    // Finds where the image that starts at `base` (the debuggee's address) can be read: at the
    // same address, or a few pages higher under QEMU 7.2. False when it is nowhere near.
    bool Locate(uintptr_t base, const ImageFile& image) {
        const std::vector<BYTE> headers = image.Headers(512);
        if (headers.empty()) return false;
        std::vector<BYTE> found(headers.size());
        for (uintptr_t distance = 0; distance <= kFarthest; distance += kPage) {
            SIZE_T got = 0;
            if (ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(base + distance), found.data(), found.size(), &got) &&
                got == found.size() && found == headers) {
                distance_ = distance;
                return true;
            }
        }
        return false;
    }

    uintptr_t distance() const noexcept { return distance_; }

    bool Read(uintptr_t address, void* buffer, size_t size) const {
        SIZE_T got = 0;
        return ReadProcessMemory(process_, Real(address), buffer, size, &got) && got == size;
    }

    // A NUL-terminated ANSI string, without its NUL; nullopt for a null pointer.
    std::optional<std::string> String(uintptr_t address) const {
        if (address == 0) return std::nullopt;
        constexpr size_t kChunk = 256;  // divides the page size, so a read never crosses a page
        constexpr size_t kLimit = 1 << 20;
        std::string text;
        char buffer[kChunk];
        while (text.size() < kLimit) {
            SIZE_T wanted = kChunk - address % kChunk;
            SIZE_T got = 0;
            if (!ReadProcessMemory(process_, Real(address), buffer, wanted, &got) || got == 0) break;
            for (SIZE_T i = 0; i < got; ++i) {
                if (buffer[i] == '\0') return text;
                text += buffer[i];
            }
            address += got;
        }
        return text;
    }

    bool WriteByte(uintptr_t address, BYTE value) const {
        void* target = reinterpret_cast<void*>(address);
        DWORD oldProtect = 0;
        if (!VirtualProtectEx(process_, target, 1, PAGE_EXECUTE_READWRITE, &oldProtect)) return false;
        SIZE_T written = 0;
        BOOL ok = WriteProcessMemory(process_, reinterpret_cast<void*>(address + distance_), &value, 1, &written);
        DWORD ignored = 0;
        VirtualProtectEx(process_, target, 1, oldProtect, &ignored);
        FlushInstructionCache(process_, target, 1);
        return ok && written == 1;
    }

    // Wine's server tells a new 32-bit program that it is debugged by writing to its PEB, which
    // sits one page above the 64-bit PEB the server knows; where the program's memory is seen at
    // a distance (QEMU 7.2), that write misses it and the program, believing itself alone,
    // neither stops at its loader breakpoint nor reports its exceptions. This repeats the write
    // where the program reads it; at distance 0 (natively, QEMU 10) the server's write is right.
    bool MarkDebugged(uintptr_t imageBase) const {
        PROCESS_BASIC_INFORMATION basic{};
        ULONG size = 0;
        if (NtQueryInformationProcess(process_, ProcessBasicInformation, &basic, sizeof basic, &size) != 0) return false;
        const uintptr_t peb32 = reinterpret_cast<uintptr_t>(basic.PebBaseAddress) + kPage;
        DWORD imageBaseField = 0;  // PEB32.ImageBaseAddress, to be sure it is that PEB
        if (!Read(peb32 + 8, &imageBaseField, sizeof imageBaseField) || imageBaseField != imageBase) return false;
        const BYTE debugged = 1;  // PEB.BeingDebugged
        SIZE_T written = 0;
        return WriteProcessMemory(process_, const_cast<void*>(Real(peb32 + 2)), &debugged, 1, &written) && written == 1;
    }

private:
    static constexpr uintptr_t kPage = 0x1000;
    static constexpr uintptr_t kFarthest = 0x10000;

    LPCVOID Real(uintptr_t address) const noexcept { return reinterpret_cast<LPCVOID>(address + distance_); }

    HANDLE process_;
    uintptr_t distance_ = 0;
};

}  // namespace debuggee
