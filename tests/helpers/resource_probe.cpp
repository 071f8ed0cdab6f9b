// resource_probe.exe <exe> <report.json> [<version query>...]
//
// Reads the resources of a built launcher (32-bit or 64-bit PE) through the same Windows API
// that Explorer and the program itself use, and writes what it read as JSON for
// tests/e2e/test_resources.py, which decodes and judges it. Reading through the API rather than
// parsing the file proves that Windows accepts what windres produced.
//
// The report:
//   module_loaded, module_error  the executable mapped as a data file, or LoadLibraryEx's error
//   resources  every resource the enumeration finds, one entry per language: type and name (a
//              number, or the text of a named one), language, and its bytes (null with the
//              error when they cannot be loaded)
//   version    found (or the error) of GetFileVersionInfoA, and for each query path given the
//              result of VerQueryValueA on that record: ok and the bytes it points to, as many
//              as the length it gives
// Bytes are strings of one code point per byte (see support.h).
#include <windows.h>

#include "tests/helpers/support.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

using helpers::Json;

Json& WriteId(Json& json, LPCSTR id) {
    if (IS_INTRESOURCE(id)) return json.UInt(reinterpret_cast<ULONG_PTR>(id));
    return json.Ansi(id);
}

BOOL CALLBACK WriteResource(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR report) {
    Json& json = *reinterpret_cast<Json*>(report);
    json.Open('{');
    WriteId(json.Key("type"), type);
    WriteId(json.Key("name"), name);
    json.Key("language").UInt(language);
    // Resource memory belongs to the module: nothing to free, it goes with the module.
    const HRSRC info = FindResourceExA(module, type, name, language);
    const HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data) {
        json.Key("bytes").Ansi(std::string_view(static_cast<const char*>(data), SizeofResource(module, info)));
    } else {
        json.Key("error").UInt(GetLastError());
        json.Key("bytes").Null();
    }
    json.Close('}');
    return TRUE;
}

BOOL CALLBACK WriteLanguages(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR report) {
    EnumResourceLanguagesA(module, type, name, WriteResource, report);
    return TRUE;
}

BOOL CALLBACK WriteNames(HMODULE module, LPSTR type, LONG_PTR report) {
    EnumResourceNamesA(module, type, WriteLanguages, report);
    return TRUE;
}

void WriteVersion(Json& json, const char* path, const std::vector<const char*>& queries) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> record(size);
    const bool found = size != 0 && GetFileVersionInfoA(path, 0, size, record.data());
    const DWORD error = found ? ERROR_SUCCESS : GetLastError();
    json.Key("version").Open('{');
    json.Key("found").Bool(found);
    json.Key("error").UInt(error);
    json.Key("queries").Open('{');
    for (const char* query : queries) {
        void* value = nullptr;
        UINT length = 0;
        const bool ok = found && VerQueryValueA(record.data(), query, &value, &length) && value;
        json.Key(query).Open('{');
        json.Key("ok").Bool(ok);
        json.Key("bytes");
        if (ok) json.Ansi(std::string_view(static_cast<const char*>(value), length));
        else json.Null();
        json.Close('}');
    }
    json.Close('}').Close('}');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: resource_probe.exe <exe> <report.json> [<version query>...]\n", stderr);
        return 2;
    }
    const char* exePath = argv[1];
    // Mapped for its resources only; nothing of it runs, so a 32-bit PE loads too.
    const helpers::ScopedModule module(
        LoadLibraryExA(exePath, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    const DWORD moduleError = module.valid() ? ERROR_SUCCESS : GetLastError();

    Json json;
    json.Open('{');
    json.Key("module_loaded").Bool(module.valid());
    json.Key("module_error").UInt(moduleError);
    json.Key("resources").Open('[');
    if (module.valid()) EnumResourceTypesA(module.get(), WriteNames, reinterpret_cast<LONG_PTR>(&json));
    json.Close(']');
    WriteVersion(json, exePath, std::vector<const char*>(argv + 3, argv + argc));
    json.Close('}');

    if (helpers::WriteToFile(helpers::Widen(argv[2]), json.str() + "\n") != ERROR_SUCCESS) {
        std::fprintf(stderr, "resource_probe: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
