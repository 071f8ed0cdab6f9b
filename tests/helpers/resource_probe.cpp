// resource_probe.exe <exe> <report.json>
//
// Reads the resources of a built launcher (32-bit or 64-bit PE) back through the same Windows
// API that Explorer and the program itself use, and writes what it found as JSON for
// tests/e2e/test_resources.py. Reading through the API rather than parsing the file proves that
// Windows accepts what windres produced. The probe judges nothing: a missing resource is
// reported as not found, and the test decides.
//
// Text from the executable is written byte for byte: bytes >= 0x80 become \u00XX, so that
// Python's str.encode('latin-1') gives back the exact bytes.
#include <windows.h>
#include <winver.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A module mapped for its resources only; nothing of it runs, so a 32-bit PE loads too.
class DataModule {
public:
    explicit DataModule(const char* path)
        : handle_(LoadLibraryExA(path, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)),
          error_(handle_ ? 0 : GetLastError()) {}
    ~DataModule() {
        if (handle_) FreeLibrary(handle_);
    }
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;

    HMODULE get() const { return handle_; }
    DWORD error() const { return error_; }

private:
    HMODULE handle_;
    DWORD error_;
};

class JsonWriter {
public:
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    void Key(std::string_view key) {
        Separate();
        Quote(key);
        text_ += ':';
        afterKey_ = true;
    }
    void String(std::string_view value) {
        Separate();
        Quote(value);
    }
    void Int(long long value) {
        Separate();
        text_ += std::to_string(value);
    }
    void Bool(bool value) {
        Separate();
        text_ += value ? "true" : "false";
    }
    void Null() {
        Separate();
        text_ += "null";
    }

    const std::string& text() const { return text_; }

private:
    void Open(char bracket) {
        Separate();
        text_ += bracket;
        first_.push_back(true);
    }
    void Close(char bracket) {
        text_ += bracket;
        first_.pop_back();
    }
    // A value right after its key needs no comma; any other item after the first one does.
    void Separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) text_ += ',';
        first_.back() = false;
    }
    void Quote(std::string_view bytes) {
        text_ += '"';
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte == '"' || byte == '\\') {
                text_ += '\\';
                text_ += c;
            } else if (byte < 0x20 || byte >= 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                text_ += escaped;
            } else {
                text_ += c;
            }
        }
        text_ += '"';
    }

    std::string text_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

// The bytes of one resource, or the error of the call that failed.
struct Resource {
    std::string_view bytes;
    DWORD error = 0;
    bool found = false;
};

Resource LoadRawResource(HMODULE module, LPCSTR name, LPCSTR type) {
    Resource result;
    HRSRC info = FindResourceA(module, name, type);
    if (!info) {
        result.error = GetLastError();
        return result;
    }
    // Resource memory belongs to the module: nothing to free, it goes with FreeLibrary.
    HGLOBAL loaded = LoadResource(module, info);
    const DWORD size = SizeofResource(module, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        result.error = GetLastError();
        return result;
    }
    result.bytes = std::string_view(static_cast<const char*>(data), size);
    result.found = true;
    return result;
}

template <typename T>
std::optional<T> ReadAt(std::string_view bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The languages a resource exists in: more than one means two compiled-in copies compete,
// e.g. a toolchain's default manifest beside ours.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
    return TRUE;
}

void WriteLanguages(JsonWriter& json, HMODULE module, LPCSTR name, LPCSTR type) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(module, type, name, CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    json.Key("languages");
    json.BeginArray();
    for (const WORD language : languages) json.Int(language);
    json.EndArray();
}

void WriteNotFound(JsonWriter& json, DWORD error) {
    json.Key("found");
    json.Bool(false);
    json.Key("error");
    json.Int(error);
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// ---------------------------------------------------------------------------------------------
// Version record

// One node of the raw VS_VERSIONINFO tree (all nodes share this layout).
struct VersionNode {
    std::string key;             // converted from UTF-16 in code page 1252
    std::uint16_t valueLength;   // as stored: characters for text (wType 1), bytes otherwise
    std::uint16_t type;
    std::vector<VersionNode> children;
};

std::size_t Align4(std::size_t offset) { return (offset + 3) & ~static_cast<std::size_t>(3); }

// Parses the node at `offset` of `bytes`; nullopt when the record is malformed.
std::optional<VersionNode> ParseVersionNode(std::string_view bytes, std::size_t offset, int depth) {
    const auto length = ReadAt<std::uint16_t>(bytes, offset);
    const auto valueLength = ReadAt<std::uint16_t>(bytes, offset + 2);
    const auto type = ReadAt<std::uint16_t>(bytes, offset + 4);
    if (!length || !valueLength || !type || *length < 6 || offset + *length > bytes.size() ||
        depth > 8) {
        return std::nullopt;
    }
    const std::size_t end = offset + *length;
    VersionNode node{{}, *valueLength, *type, {}};
    std::wstring key;
    std::size_t cursor = offset + 6;
    for (;;) {
        const auto unit = ReadAt<std::uint16_t>(bytes.substr(0, end), cursor);
        if (!unit) return std::nullopt;
        cursor += sizeof(std::uint16_t);
        if (*unit == 0) break;
        key += static_cast<wchar_t>(*unit);
    }
    if (!key.empty()) {
        const int size = WideCharToMultiByte(1252, 0, key.data(), static_cast<int>(key.size()),
                                             nullptr, 0, nullptr, nullptr);
        node.key.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(1252, 0, key.data(), static_cast<int>(key.size()), node.key.data(),
                            size, nullptr, nullptr);
    }
    cursor = Align4(cursor);
    cursor += node.type == 1 ? node.valueLength * sizeof(std::uint16_t) : node.valueLength;
    cursor = Align4(cursor);
    while (cursor < end) {
        auto child = ParseVersionNode(bytes, cursor, depth + 1);
        if (!child) return std::nullopt;
        const auto childLength = ReadAt<std::uint16_t>(bytes, cursor);
        node.children.push_back(std::move(*child));
        cursor = Align4(cursor + *childLength);
    }
    return node;
}

void WriteFixedInfo(JsonWriter& json, const void* versionData) {
    void* pointer = nullptr;
    UINT length = 0;
    json.Key("fixed");
    if (!VerQueryValueA(versionData, "\\", &pointer, &length) || !pointer ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        json.Null();
        return;
    }
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, pointer, sizeof fixed);
    const std::pair<const char*, DWORD> fields[] = {
        {"signature", fixed.dwSignature},
        {"struc_version", fixed.dwStrucVersion},
        {"file_version_ms", fixed.dwFileVersionMS},
        {"file_version_ls", fixed.dwFileVersionLS},
        {"product_version_ms", fixed.dwProductVersionMS},
        {"product_version_ls", fixed.dwProductVersionLS},
        {"file_flags_mask", fixed.dwFileFlagsMask},
        {"file_flags", fixed.dwFileFlags},
        {"file_os", fixed.dwFileOS},
        {"file_type", fixed.dwFileType},
        {"file_subtype", fixed.dwFileSubtype},
        {"file_date_ms", fixed.dwFileDateMS},
        {"file_date_ls", fixed.dwFileDateLS},
    };
    json.BeginObject();
    for (const auto& [name, value] : fields) {
        json.Key(name);
        json.Int(value);
    }
    json.EndObject();
}

void WriteTranslations(JsonWriter& json, const void* versionData) {
    void* pointer = nullptr;
    UINT length = 0;
    json.Key("translations");
    if (!VerQueryValueA(versionData, "\\VarFileInfo\\Translation", &pointer, &length) ||
        !pointer) {
        json.Null();
        return;
    }
    json.BeginArray();
    for (UINT offset = 0; offset + 4 <= length; offset += 4) {
        WORD pair[2];
        std::memcpy(pair, static_cast<const char*>(pointer) + offset, sizeof pair);
        json.BeginArray();
        json.Int(pair[0]);
        json.Int(pair[1]);
        json.EndArray();
    }
    json.EndArray();
}

// Every string table found in the raw record, each entry with its stored length and the value
// that VerQueryValueA gives for it.
void WriteStringTables(JsonWriter& json, const VersionNode& root, const void* versionData) {
    json.Key("string_tables");
    json.BeginArray();
    for (const VersionNode& block : root.children) {
        if (block.key != "StringFileInfo") continue;
        for (const VersionNode& table : block.children) {
            json.BeginObject();
            json.Key("name");
            json.String(table.key);
            json.Key("entries");
            json.BeginArray();
            for (const VersionNode& entry : table.children) {
                json.BeginObject();
                json.Key("key");
                json.String(entry.key);
                json.Key("stored_value_length");
                json.Int(entry.valueLength);
                json.Key("stored_type");
                json.Int(entry.type);
                const std::string query = "\\StringFileInfo\\" + table.key + "\\" + entry.key;
                void* pointer = nullptr;
                UINT length = 0;
                const BOOL ok = VerQueryValueA(versionData, query.c_str(), &pointer, &length);
                json.Key("query_ok");
                json.Bool(ok != FALSE);
                json.Key("query_length");
                json.Int(length);
                json.Key("value");
                if (ok && pointer) {
                    // The length may or may not count the terminating NUL: stop at either.
                    const char* text = static_cast<const char*>(pointer);
                    std::size_t size = 0;
                    while (size < length && text[size] != '\0') ++size;
                    json.String(std::string_view(text, size));
                } else {
                    json.Null();
                }
                json.EndObject();
            }
            json.EndArray();
            json.EndObject();
        }
    }
    json.EndArray();
}

void WriteVersion(JsonWriter& json, const char* path, HMODULE module) {
    json.Key("version");
    json.BeginObject();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> data(size);
    const bool ok = size != 0 && GetFileVersionInfoA(path, 0, size, data.data());
    if (!ok) {
        WriteNotFound(json, GetLastError());
        json.EndObject();
        return;
    }
    json.Key("found");
    json.Bool(true);
    WriteFixedInfo(json, data.data());
    WriteTranslations(json, data.data());

    // The tree's keys come from the resource itself, so an entry nobody expected shows up too.
    const Resource raw = module ? LoadRawResource(module, MAKEINTRESOURCEA(VS_VERSION_INFO),
                                                  RT_VERSION)
                                : Resource{};
    const auto root = raw.found ? ParseVersionNode(raw.bytes, 0, 0) : std::nullopt;
    if (module) WriteLanguages(json, module, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
    json.Key("root_key");
    if (root) {
        json.String(root->key);
        json.Key("blocks");
        json.BeginArray();
        for (const VersionNode& block : root->children) json.String(block.key);
        json.EndArray();
        WriteStringTables(json, *root, data.data());
    } else {
        json.Null();
        json.Key("raw_error");
        json.String(raw.found ? "malformed version record" : "RT_VERSION not found");
    }
    json.EndObject();
}

// ---------------------------------------------------------------------------------------------
// Icon group, window layout, manifest

void WriteIconImage(JsonWriter& json, HMODULE module, WORD id) {
    json.Key("image");
    json.BeginObject();
    const Resource image = LoadRawResource(module, MAKEINTRESOURCEA(id), RT_ICON);
    if (!image.found) {
        WriteNotFound(json, image.error);
        json.EndObject();
        return;
    }
    json.Key("found");
    json.Bool(true);
    json.Key("size");
    json.Int(static_cast<long long>(image.bytes.size()));
    const auto header = ReadAt<BITMAPINFOHEADER>(image.bytes, 0);
    json.Key("header");
    if (header) {
        json.BeginObject();
        json.Key("bi_size");
        json.Int(header->biSize);
        json.Key("bi_width");
        json.Int(header->biWidth);
        json.Key("bi_height");
        json.Int(header->biHeight);
        json.Key("bi_planes");
        json.Int(header->biPlanes);
        json.Key("bi_bit_count");
        json.Int(header->biBitCount);
        json.Key("bi_compression");
        json.Int(header->biCompression);
        json.Key("bi_size_image");
        json.Int(header->biSizeImage);
        json.Key("bi_clr_used");
        json.Int(header->biClrUsed);
        json.EndObject();
    } else {
        json.Null();
    }
    json.Key("hex");
    json.String(ToHex(image.bytes));
    json.EndObject();
}

void WriteIconGroup(JsonWriter& json, HMODULE module) {
    json.Key("icon_group");
    json.BeginObject();
    const Resource group = LoadRawResource(module, "MAINICON", RT_GROUP_ICON);
    if (!group.found) {
        WriteNotFound(json, group.error);
        json.EndObject();
        return;
    }
    json.Key("found");
    json.Bool(true);
    WriteLanguages(json, module, "MAINICON", RT_GROUP_ICON);
    const auto reserved = ReadAt<WORD>(group.bytes, 0);
    const auto type = ReadAt<WORD>(group.bytes, 2);
    const auto count = ReadAt<WORD>(group.bytes, 4);
    json.Key("reserved");
    json.Int(reserved.value_or(0xFFFF));
    json.Key("type");
    json.Int(type.value_or(0xFFFF));
    json.Key("entries");
    json.BeginArray();
    // GRPICONDIRENTRY is 14 packed bytes: read it field by field, not as a padded struct.
    constexpr std::size_t kEntrySize = 14;
    for (WORD index = 0; count && index < *count; ++index) {
        const std::size_t at = 6 + index * kEntrySize;
        const auto width = ReadAt<BYTE>(group.bytes, at);
        const auto height = ReadAt<BYTE>(group.bytes, at + 1);
        const auto colours = ReadAt<BYTE>(group.bytes, at + 2);
        const auto planes = ReadAt<WORD>(group.bytes, at + 4);
        const auto bits = ReadAt<WORD>(group.bytes, at + 6);
        const auto bytesInRes = ReadAt<DWORD>(group.bytes, at + 8);
        const auto id = ReadAt<WORD>(group.bytes, at + 12);
        if (!id) break;   // truncated group: the entries that exist are reported
        json.BeginObject();
        json.Key("width");
        json.Int(*width);
        json.Key("height");
        json.Int(*height);
        json.Key("color_count");
        json.Int(*colours);
        json.Key("planes");
        json.Int(*planes);
        json.Key("bit_count");
        json.Int(*bits);
        json.Key("bytes_in_res");
        json.Int(*bytesInRes);
        json.Key("id");
        json.Int(*id);
        WriteIconImage(json, module, *id);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

void WriteText(JsonWriter& json, const char* key, HMODULE module, LPCSTR name, LPCSTR type) {
    json.Key(key);
    json.BeginObject();
    const Resource text = LoadRawResource(module, name, type);
    if (!text.found) {
        WriteNotFound(json, text.error);
    } else {
        json.Key("found");
        json.Bool(true);
        WriteLanguages(json, module, name, type);
        json.Key("text");
        json.String(text.bytes);
    }
    json.EndObject();
}

bool SaveReport(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: resource_probe.exe <exe> <report.json>\n", stderr);
        return 2;
    }
    const char* exePath = argv[1];
    const DataModule module(exePath);

    JsonWriter json;
    json.BeginObject();
    json.Key("module_loaded");
    json.Bool(module.get() != nullptr);
    json.Key("module_error");
    json.Int(module.error());
    WriteVersion(json, exePath, module.get());
    if (module.get()) {
        WriteIconGroup(json, module.get());
        WriteText(json, "layout", module.get(), "TFORM1", RT_RCDATA);
        WriteText(json, "manifest", module.get(), MAKEINTRESOURCEA(1),
                  RT_MANIFEST);
    }
    json.EndObject();

    if (!SaveReport(argv[2], json.text() + "\n")) {
        std::fprintf(stderr, "resource_probe: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
