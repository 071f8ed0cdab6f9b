// memo_probe.exe <report> [--no-whole] <dump>...
//
// The launcher's own memo code next to the memo's control holding the whole text, for the tests
// of the display lines that decide. For each dump it builds the launcher's window from its layout
// resource, loads the dump with the launcher's TMemoLines and reports what the launcher reads from
// it through the memo's control wrap (display line 0, and the first later display line holding the
// setting's name); then it reads
// every display line of the text the launcher's way, each text line given to the control a piece
// at a time through the launcher's own wrap; then it shows the whole text in the control of
// another such window, hidden, and reports every display line of it, as reading the memo line by
// line sees them (not with --no-whole). The probe judges nothing; the test compares.
//
// Report: one line per item, "<dump number> <key> <bytes as hex>", keys "first", "later" (absent
// when none), "piece" (each display line read a piece at a time, in order), "cut" (where in the
// text, CR LF breaks, a piece given to the control ended before its text line did, in decimal) and
// "line" (each display line of the whole text, in order). Exit code 0 when the report is written,
// 2 for bad arguments, 3 when a dump cannot be probed (the report then holds only the line
// "-1 error <message as hex>"), 4 when the report cannot be written.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/DisplayLines.h"
#include "core/LineBreaks.h"
#include "core/SettingValue.h"
#include "platform/Files.h"
#include "tests/helpers/launcher_window.h"
#include "tests/helpers/support.h"

namespace {

using helpers::LauncherWindow;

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

// The launcher's own wrap, noting where in `whole` each piece it is given ends, when that is
// before the end of its text line.
class CutRecorder : public core::LineWrap {
public:
    CutRecorder(core::LineWrap& wrap, std::string_view whole) : wrap_(wrap), whole_(whole) {}
    std::vector<std::size_t> cuts;
    std::string_view textLine;

    int Wrap(std::string_view text) override {
        if (text.data() + text.size() != textLine.data() + textLine.size())
            cuts.push_back(static_cast<std::size_t>(text.data() + text.size() - whole_.data()));
        return wrap_.Wrap(text);
    }
    std::string DisplayLine(int index) override { return wrap_.DisplayLine(index); }
    std::size_t DisplayLineStart(int index) override { return wrap_.DisplayLineStart(index); }

private:
    core::LineWrap& wrap_;
    std::string_view whole_;
};

void ProbeDump(int dump, const char* path, bool withWhole, Report& report) {
    LauncherWindow launcher;
    launcher.memo.Lines.Load(path);
    platform::ControlLineWrap launcherWrap = launcher.memo.Lines.ControlWrap();
    report.Add(dump, "first", core::FirstDisplayLine(launcher.memo.Lines.Text(), launcherWrap));
    if (const auto later = core::LaterDisplayLineHolding(launcher.memo.Lines.Text(), core::kQuotedHunkmegs, launcherWrap))
        report.Add(dump, "later", *later);

    LauncherWindow pieces;
    const std::string text = core::BufferTextFromFile(platform::ReadWholeFile(path));
    platform::ControlText held = std::string();
    platform::ControlLineWrap control(pieces.memo.Handle(), held);
    CutRecorder wrap(control, text);
    for (std::size_t start = 0; start != std::string::npos;) {
        const core::TextLine line = core::TextLineAt(text, start);
        wrap.textLine = line.text;
        core::DisplayLineReader reader(wrap.textLine, wrap);
        while (const auto piece = reader.Next()) report.Add(dump, "piece", *piece);
        start = line.next;
    }
    for (const std::size_t cut : wrap.cuts) report.Add(dump, "cut", std::to_string(cut));

    if (!withWhole) return;
    LauncherWindow whole;
    whole.memo.Lines.Load(path);
    whole.Show(SW_HIDE);
    const HWND wholeEdit = whole.memo.Handle();
    const auto count = static_cast<int>(SendMessageA(wholeEdit, EM_GETLINECOUNT, 0, 0));
    for (int index = 0; index < count; ++index) report.Add(dump, "line", platform::ReadDisplayLine(wholeEdit, index));
}

}  // namespace

int main(int argc, char** argv) {
    const bool withWhole = !(argc > 2 && std::strcmp(argv[2], "--no-whole") == 0);
    const int first = withWhole ? 2 : 3;
    if (argc <= first) return 2;
    Report report;
    try {
        for (int dump = first; dump < argc; ++dump) ProbeDump(dump - first, argv[dump], withWhole, report);
    } catch (const std::exception& error) {
        // What failed goes into the report, for the test to show.
        Report failure;
        failure.Add(-1, "error", error.what());
        failure.Write(argv[1]);
        return 3;
    }
    return report.Write(argv[1]) ? 0 : 4;
}
