// Where the launcher's time goes after the probe run, timed on the launcher's own code: its window
// built from its layout resource (resources/Form1.layout, the same file as the launcher's), its
// memo's Load, the reading of display line 0 and of the later setting line through the memo's
// control wrap (core::FirstDisplayLine, core::LaterDisplayLineHolding), and that wrap
// with a recorder around it that times each message the wrap sends. For comparison it then shows
// the whole text in the control of another such window, as the error window does, and reads its
// display lines one by one; the launcher must find the same version and setting line there.
//
//   edit_probe.exe <dump file> <report file> [pieces]
//
// With "pieces" it reads only the launcher's way, for a dump whose long text line the control
// could not be given whole in reasonable time, with several piece sizes.
//
// The report is ASCII, one "key=value" per line, times in milliseconds. Exit code 0 when the
// report is written, 2 for bad arguments, 3 when the dump cannot be read or the window not built
// (the report then holds "error=<message>"), 4 when the report cannot be written.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/DisplayLines.h"
#include "core/LineBreaks.h"
#include "core/SettingValue.h"
#include "core/VersionText.h"
#include "platform/Files.h"
#include "platform/ScopedHandle.h"
#include "tests/helpers/launcher_window.h"

namespace {

constexpr int kPerCallSamples = 200;

using helpers::LauncherWindow;

class Clock {
public:
    Clock() { QueryPerformanceFrequency(&frequency_); }
    double Now() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency_.QuadPart);
    }
    double Time(const std::function<void()>& step) const {
        const double start = Now();
        step();
        return Now() - start;
    }

private:
    LARGE_INTEGER frequency_{};
};

class Report {
public:
    void Add(const std::string& key, double ms) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.3f", ms);
        Add(key, std::string(buffer));
    }
    void Add(const std::string& key, long long value) { Add(key, std::to_string(value)); }
    void Add(const std::string& key, const std::string& value) { text_ += key + '=' + value + "\r\n"; }
    bool Write(const wchar_t* path) const {
        const platform::ScopedHandle file(
            CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        return file.valid() &&
               WriteFile(file.get(), text_.data(), static_cast<DWORD>(text_.size()), &written, nullptr) &&
               written == text_.size();
    }

private:
    std::string text_;
};

// The launcher's control wrap, each of its messages timed.
class TimedWrap : public core::LineWrap {
public:
    TimedWrap(HWND edit, const Clock& clock) : wrap_(edit, held_), clock_(clock) {}
    int Wrap(std::string_view text) override {
        ++pieces;
        int count = 0;
        wrapMs += clock_.Time([&] { count = wrap_.Wrap(text); });
        return count;
    }
    std::string DisplayLine(int index) override {
        ++lineReads;
        std::string line;
        lineMs += clock_.Time([&] { line = wrap_.DisplayLine(index); });
        return line;
    }
    std::size_t DisplayLineStart(int index) override { return wrap_.DisplayLineStart(index); }

    long long pieces = 0;
    long long lineReads = 0;
    double wrapMs = 0;  // WM_SETTEXT of each piece and EM_GETLINECOUNT
    double lineMs = 0;  // EM_GETLINE

private:
    platform::ControlText held_ = std::string();
    platform::ControlLineWrap wrap_;
    const Clock& clock_;
};

// What the launcher takes from the dump: the version from display line 0 and the first display
// line from 1 on that holds the quoted name.
struct Findings {
    std::string version;
    std::optional<std::string> settingLine;
    bool operator==(const Findings& other) const {
        return version == other.version && settingLine == other.settingLine;
    }
};

Findings ReadThroughWrap(const std::string& text, core::LineWrap& wrap, std::size_t pieceSize) {
    return {core::VersionText(core::FirstDisplayLine(text, wrap, pieceSize)),
            core::LaterDisplayLineHolding(text, core::kQuotedHunkmegs, wrap, pieceSize)};
}

void AddFindings(Report& report, const std::string& prefix, const Findings& found) {
    report.Add(prefix + "version", found.version);
    report.Add(prefix + "setting", found.settingLine.value_or(std::string()));
}

// Reading the memo showing the whole text display line by display line, the way the launcher's
// rules are written: the reference the launcher's way must agree with.
Findings ScanAllLines(HWND edit, int& settingIndex) {
    Findings out{core::VersionText(platform::ReadDisplayLine(edit, 0)), std::nullopt};
    const auto count = static_cast<int>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
    for (int index = 1; index < count; ++index) {
        std::string line = platform::ReadDisplayLine(edit, index);
        if (core::FindQuotedName(line, core::kQuotedHunkmegs) != 0) {
            settingIndex = index;
            out.settingLine = std::move(line);
            return out;
        }
    }
    return out;
}

// Average time of one EM_GETLINE for display line `index`.
double PerCallMs(HWND edit, int index, const Clock& clock) {
    return clock.Time([&] {
               for (int i = 0; i < kPerCallSamples; ++i) platform::ReadDisplayLine(edit, index);
           }) /
           kPerCallSamples;
}

std::string Narrow(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

// For dumps with a long text line, which the control cannot be given whole in reasonable time: the
// launcher's memo, then its wrap with pieces of several sizes, each on a fresh window.
constexpr std::size_t kPieceSizes[] = {256, 512, 1024, 2048, 3072, 4096, 8192};

void RunPieces(const std::string& dumpPath, Report& report) {
    const Clock clock;
    {
        LauncherWindow launcher;
        report.Add("load_ms", clock.Time([&] { launcher.memo.Lines.Load(dumpPath); }));
        Findings found;
        report.Add("launcher_ms", clock.Time([&] {
                       const std::string& text = launcher.memo.Lines.Text();
                       platform::ControlLineWrap launcherWrap = launcher.memo.Lines.ControlWrap();
                       found.version = core::VersionText(core::FirstDisplayLine(text, launcherWrap));
                       found.settingLine = core::LaterDisplayLineHolding(text, core::kQuotedHunkmegs, launcherWrap);
                   }));
        AddFindings(report, "launcher_", found);
    }
    const std::string text = core::BufferTextFromFile(platform::ReadWholeFile(dumpPath));
    report.Add("dump_bytes", static_cast<long long>(text.size()));
    report.Add("launcher_piece_size", static_cast<long long>(core::kWrapPieceSize));
    std::optional<Findings> reference;
    bool allSame = true;
    for (const std::size_t size : kPieceSizes) {
        LauncherWindow window;
        TimedWrap wrap(window.memo.Handle(), clock);
        Findings found;
        const std::string key = "pieces_" + std::to_string(size);
        report.Add(key + "_ms", clock.Time([&] { found = ReadThroughWrap(text, wrap, size); }));
        report.Add(key + "_settext_ms", wrap.wrapMs);
        report.Add(key + "_getline_ms", wrap.lineMs);
        report.Add(key + "_pieces", wrap.pieces);
        report.Add(key + "_line_reads", wrap.lineReads);
        AddFindings(report, key + "_", found);
        if (!reference) reference = found;
        allSame = allSame && found == *reference;
    }
    report.Add("pieces_same", static_cast<long long>(allSame));
    report.Add("version", reference->version);
    report.Add("setting_found", static_cast<long long>(reference->settingLine.has_value()));
}

void Run(const std::string& dumpPath, Report& report) {
    const Clock clock;
    const HDC screen = GetDC(nullptr);
    report.Add("screen_dpi", static_cast<long long>(screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0));
    if (screen) ReleaseDC(nullptr, screen);

    // The launcher's own steps, as FormCreate takes them.
    LauncherWindow launcher;
    report.Add("create_window_ms", clock.Time([&] { launcher.memo.Handle(); }));
    RECT format{};
    SendMessageA(launcher.memo.Handle(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    report.Add("format_width_px", static_cast<long long>(format.right - format.left));
    report.Add("load_ms", clock.Time([&] { launcher.memo.Lines.Load(dumpPath); }));
    Findings launcherFound;
    const std::string& launcherText = launcher.memo.Lines.Text();
    platform::ControlLineWrap launcherWrap = launcher.memo.Lines.ControlWrap();
    report.Add("first_line_ms", clock.Time([&] {
                   launcherFound.version = core::VersionText(core::FirstDisplayLine(launcherText, launcherWrap));
               }));
    report.Add("later_line_ms", clock.Time([&] {
                   launcherFound.settingLine =
                       core::LaterDisplayLineHolding(launcherText, core::kQuotedHunkmegs, launcherWrap);
               }));
    AddFindings(report, "launcher_", launcherFound);

    // The same reading through the launcher's wrap on a fresh window, with its messages timed.
    const std::string text = core::BufferTextFromFile(platform::ReadWholeFile(dumpPath));
    report.Add("dump_bytes", static_cast<long long>(text.size()));
    LauncherWindow timedWindow;
    TimedWrap wrap(timedWindow.memo.Handle(), clock);
    Findings timedFound;
    report.Add("wrap_needed_ms", clock.Time([&] { timedFound = ReadThroughWrap(text, wrap, core::kWrapPieceSize); }));
    report.Add("wrap_needed_settext_ms", wrap.wrapMs);
    report.Add("wrap_needed_getline_ms", wrap.lineMs);
    report.Add("wrap_needed_pieces", wrap.pieces);

    // The whole text in the control, as the error window shows it, read line by line.
    LauncherWindow whole;
    whole.memo.Lines.Load(dumpPath);
    const HWND edit = whole.memo.Handle();
    report.Add("set_text_ms", clock.Time([&] { whole.Show(SW_HIDE); }));
    report.Add("display_lines", static_cast<long long>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0)));
    int settingIndex = -1;
    Findings scanned;
    report.Add("scan_ms", clock.Time([&] { scanned = ScanAllLines(edit, settingIndex); }));
    report.Add("setting_display_line", static_cast<long long>(settingIndex));
    report.Add("getline_first_us", PerCallMs(edit, 1, clock) * 1000.0);
    report.Add("getline_setting_us", PerCallMs(edit, settingIndex > 0 ? settingIndex : 1, clock) * 1000.0);
    report.Add("version", scanned.version);
    report.Add("setting_found", static_cast<long long>(scanned.settingLine.has_value()));
    report.Add("wrap_needed_same", static_cast<long long>(launcherFound == scanned && timedFound == scanned));
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    int result = 2;
    const bool pieces = argc == 4 && lstrcmpW(argv[3], L"pieces") == 0;
    if (argc == 3 || pieces) {
        Report report;
        try {
            if (pieces)
                RunPieces(Narrow(argv[1]), report);
            else
                Run(Narrow(argv[1]), report);
            result = 0;
        } catch (const std::exception& error) {
            report = Report();
            report.Add("error", error.what());
            result = 3;
        }
        if (!report.Write(argv[2])) result = 4;
    }
    LocalFree(argv);
    return result;
}
