// memo_probe.exe <report> <dump>...
//
// The launcher's own memo code next to the memo's control holding the whole text, for the tests
// of the display lines that decide. For each dump it builds the launcher's window from its layout
// resource, loads the dump with the launcher's TMemoLines and reports what the launcher reads from
// it (display line 0, and the first later display line holding the setting's name); then it shows
// the whole text in the control of a second such window, hidden, and reports every display line of
// it, as reading the memo line by line sees them. The probe judges nothing; the test compares.
//
// Report: one line per item, "<dump number> <key> <bytes as hex>", keys "first", "later" (absent
// when none) and "line" (each display line of the whole text, in order). Exit code 0 when the
// report is written, 2 for bad arguments, 3 when a dump cannot be loaded, 4 when the report cannot
// be written.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "core/SettingValue.h"
#include "platform/Forms.h"
#include "tests/helpers/support.h"

namespace {

constexpr int kMaxLineLength = 4096;  // what the launcher reads of a display line

class LauncherWindow : public platform::TForm {
public:
    LauncherWindow() : TForm("TFORM1"), memo(*FindMemo("Memo1")) {}
    platform::TMemo& memo;
};

class Report {
public:
    void Add(int dump, const char* key, std::string_view bytes) {
        text_ += std::to_string(dump) + ' ' + key + ' ';
        for (const char c : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
            text_ += hex;
        }
        text_ += '\n';
    }
    bool Write(const char* path) const { return helpers::WriteToFile(helpers::Widen(path), text_) == ERROR_SUCCESS; }

private:
    std::string text_;
};

void ProbeDump(int dump, const char* path, Report& report) {
    LauncherWindow launcher;
    launcher.memo.Lines.Load(path);
    report.Add(dump, "first", launcher.memo.Lines.FirstLine());
    if (const auto later = launcher.memo.Lines.LaterLineHolding(core::kQuotedHunkmegs))
        report.Add(dump, "later", *later);

    LauncherWindow whole;
    whole.memo.Lines.Load(path);
    whole.Show(SW_HIDE);
    const HWND edit = whole.memo.Handle();
    const auto count = static_cast<int>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        std::string line(kMaxLineLength + 1, '\0');
        line[0] = static_cast<char>(kMaxLineLength & 0xFF);
        line[1] = static_cast<char>(kMaxLineLength >> 8);
        const LRESULT copied =
            SendMessageA(edit, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(line.data()));
        line.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
        report.Add(dump, "line", line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Report report;
    try {
        for (int dump = 2; dump < argc; ++dump) ProbeDump(dump - 2, argv[dump], report);
    } catch (const std::exception&) {
        return 3;
    }
    return report.Write(argv[1]) ? 0 : 4;
}
