// Where the launcher's time goes after the probe run: it rebuilds the launcher's memo (a hidden
// word-wrapping EDIT control of the same size and font, filled with the same messages) and times
// each step of what the launcher does with a console dump. It then times two cheaper ways to get
// the very same display lines, and checks that they do give the same ones.
//
//   edit_probe.exe <dump file> <report file> [pieces]
//
// With "pieces" it times only the launcher's way, for a dump whose long text line the control
// could not be given whole in reasonable time, with several piece sizes.
//
// The report is ASCII, one "key=value" per line, times in milliseconds. Exit code 0 when the
// report is written, 2 for bad arguments, 3 when the window cannot be built, 4 when the report
// cannot be written.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/DisplayLines.h"
#include "core/LineBreaks.h"
#include "core/SettingValue.h"
#include "core/VersionText.h"

namespace {

// The launcher's layout: client area 341 x 209 at 96 dpi, the memo filling it, Tahoma height -11.
constexpr int kLayoutDpi = 96;
constexpr int kClientWidth = 341;
constexpr int kClientHeight = 209;
constexpr int kFontHeight = -11;
constexpr int kMaxLineLength = 4096;  // the memo's line buffer
constexpr int kPerCallSamples = 200;

class Window {
public:
    Window() noexcept = default;
    ~Window() { reset(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HWND get() const noexcept { return h_; }
    void reset(HWND h = nullptr) noexcept {
        if (h_) DestroyWindow(h_);
        h_ = h;
    }

private:
    HWND h_ = nullptr;
};

class Font {
public:
    explicit Font(HFONT h) noexcept : h_(h) {}
    ~Font() {
        if (h_) DeleteObject(h_);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    HFONT get() const noexcept { return h_; }

private:
    HFONT h_;
};

class File {
public:
    explicit File(HANDLE h) noexcept : h_(h) {}
    ~File() {
        if (valid()) CloseHandle(h_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return h_; }

private:
    HANDLE h_;
};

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
    void Add(const char* key, double ms) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.3f", ms);
        Add(key, std::string(buffer));
    }
    void Add(const char* key, long long value) { Add(key, std::to_string(value)); }
    void Add(const char* key, const std::string& value) {
        text_ += key;
        text_ += '=';
        text_ += value;
        text_ += "\r\n";
    }
    bool Write(const wchar_t* path) const {
        File file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        return file.valid() &&
               WriteFile(file.get(), text_.data(), static_cast<DWORD>(text_.size()), &written, nullptr) &&
               written == text_.size();
    }

private:
    std::string text_;
};

std::string ReadBytes(const wchar_t* path) {
    File file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || !GetFileSizeEx(file.get(), &size)) return std::string();
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    return bytes;
}

// The memo as the launcher builds it: a hidden captioned window, and an EDIT child created at the
// layout size, given the font and no length limit, then stretched over the client area.
struct Memo {
    Window form;
    Window edit;
};

int ScreenDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The memo's font: Tahoma at the layout's height, scaled to the screen.
HFONT CreateMemoFont(int dpi) {
    return CreateFontA(MulDiv(kFontHeight, dpi, kLayoutDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Tahoma");
}

// extraStyle ES_AUTOHSCROLL turns the word wrap off, for comparison.
bool BuildMemo(Memo& memo, HFONT font, int dpi, DWORD extraStyle = 0) {
    const DWORD formStyle =
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    RECT frame{0, 0, MulDiv(kClientWidth, dpi, kLayoutDpi), MulDiv(kClientHeight, dpi, kLayoutDpi)};
    AdjustWindowRectEx(&frame, formStyle, FALSE, 0);
    WNDCLASSEXA formClass{};
    formClass.cbSize = sizeof formClass;
    formClass.lpfnWndProc = &DefWindowProcA;
    formClass.hInstance = GetModuleHandleA(nullptr);
    formClass.lpszClassName = "HalvernEditProbe";
    if (!RegisterClassExA(&formClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    memo.form.reset(CreateWindowExA(0, formClass.lpszClassName, "probe", formStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr));
    if (!memo.form.get()) return false;
    const DWORD editStyle =
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | extraStyle;
    memo.edit.reset(CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", editStyle, 0, 0, MulDiv(kClientWidth, dpi, kLayoutDpi),
                                    MulDiv(kClientHeight, dpi, kLayoutDpi), memo.form.get(),
                                    reinterpret_cast<HMENU>(1), GetModuleHandleA(nullptr), nullptr));
    if (!memo.edit.get()) return false;
    SendMessageA(memo.edit.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageA(memo.edit.get(), EM_LIMITTEXT, 0, 0);
    RECT client;
    GetClientRect(memo.form.get(), &client);
    MoveWindow(memo.edit.get(), 0, 0, client.right, client.bottom, TRUE);
    return true;
}

// The memo's line reads, message for message as the launcher sends them.
struct LineCounters {
    double countMs = 0;  // EM_GETLINECOUNT
    double lineMs = 0;   // EM_GETLINE
    long long calls = 0;
    double setTextMs = 0;  // WM_SETTEXT of the texts a LineWrap is given
    long long pieces = 0;
};

std::string DisplayLine(HWND edit, int index, const Clock& clock, LineCounters& counters) {
    double start = clock.Now();
    const LRESULT count = SendMessageA(edit, EM_GETLINECOUNT, 0, 0);
    counters.countMs += clock.Now() - start;
    ++counters.calls;
    if (index < 0 || index >= count) return std::string();
    char buffer[kMaxLineLength + 1];
    const WORD capacity = kMaxLineLength;
    std::memcpy(buffer, &capacity, sizeof capacity);
    start = clock.Now();
    const LRESULT copied = SendMessageA(edit, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
    counters.lineMs += clock.Now() - start;
    return std::string(buffer, static_cast<std::size_t>(copied > 0 ? copied : 0));
}

int DisplayLineCount(HWND edit) {
    int count = static_cast<int>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
    const LRESULT lastLineStart = SendMessageA(edit, EM_LINEINDEX, static_cast<WPARAM>(count - 1), 0);
    if (SendMessageA(edit, EM_LINELENGTH, static_cast<WPARAM>(lastLineStart), 0) == 0) --count;
    return count;
}

std::string WindowText(HWND edit) {
    const int length = GetWindowTextLengthA(edit);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(edit, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

// What the checks take from the dump: the version from display line 0 and the first display line
// from 1 on that holds the quoted name ("" and found = false when there is none).
struct Findings {
    std::string version;
    std::string settingLine;
    bool found = false;
    int settingIndex = -1;
};

bool SameFindings(const Findings& a, const Findings& b) {
    return a.version == b.version && a.found == b.found && a.settingLine == b.settingLine;
}

// The plain way: scan display lines one by one from line 1, stopping past the last one.
Findings ScanAllLines(HWND edit, const Clock& clock, LineCounters& counters, double& lineCountMs) {
    Findings out;
    out.version = core::VersionText(DisplayLine(edit, 0, clock, counters));
    for (int index = 1;; ++index) {
        const std::string line = DisplayLine(edit, index, clock, counters);
        if (core::FindQuotedName(line, core::kQuotedHunkmegs) != 0) {
            out.settingLine = line;
            out.found = true;
            out.settingIndex = index;
            return out;
        }
        const double start = clock.Now();
        const int count = DisplayLineCount(edit);
        lineCountMs += clock.Now() - start;
        if (index + 1 > count) return out;
    }
}

// Candidate 1, which the launcher used before candidate 2: the memo keeps the whole text, but the
// control is asked only about the display lines that hold an occurrence of the name, found by a
// search in the text itself (its byte offsets taken as character positions).
Findings LookUpOccurrences(HWND edit, const std::string& text, const Clock& clock, LineCounters& counters) {
    Findings out;
    out.version = core::VersionText(DisplayLine(edit, 0, clock, counters));
    for (std::size_t at = text.find(core::kQuotedHunkmegs); at != std::string::npos;
         at = text.find(core::kQuotedHunkmegs, at + 1)) {
        const int index = static_cast<int>(SendMessageA(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(at), 0));
        if (index < 1) continue;
        const std::string line = DisplayLine(edit, index, clock, counters);
        if (core::FindQuotedName(line, core::kQuotedHunkmegs) != 0) {
            out.settingLine = line;
            out.found = true;
            out.settingIndex = index;
            return out;
        }
    }
    return out;
}

// Candidate 2, which the launcher now uses (core/DisplayLines.h): the control wraps only the text
// lines the checks look at. A display line never crosses a line break, so a text line wraps alone
// exactly as it does inside the whole text; only the first text line and text lines holding the
// name need the control at all.
class ProbeLineWrap : public core::LineWrap {
public:
    ProbeLineWrap(HWND edit, const Clock& clock, LineCounters& counters)
        : edit_(edit), clock_(clock), counters_(counters) {}
    int Wrap(std::string_view textLine) override {
        const double start = clock_.Now();
        SetWindowTextA(edit_, std::string(textLine).c_str());
        counters_.setTextMs += clock_.Now() - start;
        ++counters_.pieces;
        return static_cast<int>(SendMessageA(edit_, EM_GETLINECOUNT, 0, 0));
    }
    std::string DisplayLine(int index) override { return ::DisplayLine(edit_, index, clock_, counters_); }
    std::size_t DisplayLineStart(int index) override {
        const LRESULT start = SendMessageA(edit_, EM_LINEINDEX, static_cast<WPARAM>(index), 0);
        return static_cast<std::size_t>(start > 0 ? start : 0);
    }

private:
    HWND edit_;
    const Clock& clock_;
    LineCounters& counters_;
};

Findings WrapOnlyNeededLines(HWND edit, const std::string& text, const Clock& clock, LineCounters& counters,
                              std::size_t pieceSize = core::kWrapPieceSize) {
    ProbeLineWrap wrap(edit, clock, counters);
    Findings out;
    out.version = core::VersionText(core::FirstDisplayLine(text, wrap, pieceSize));
    const std::optional<std::string> setting =
        core::LaterDisplayLineHolding(text, core::kQuotedHunkmegs, wrap, pieceSize);
    out.found = setting.has_value();
    out.settingLine = setting.value_or(std::string());
    return out;
}

// Average time of one EM_GETLINE for display line `index`.
double PerCallMs(HWND edit, int index, const Clock& clock) {
    LineCounters counters;
    for (int i = 0; i < kPerCallSamples; ++i) DisplayLine(edit, index, clock, counters);
    return counters.lineMs / kPerCallSamples;
}

// For dumps with a long text line, which the control cannot be given whole in reasonable time: only
// the launcher's way, a piece at a time, with pieces of several sizes, each on a fresh memo.
constexpr std::size_t kPieceSizes[] = {256, 512, 1024, 2048, 3072, 4096, 8192};

int RunPieces(const wchar_t* dumpPath, const wchar_t* reportPath) {
    Clock clock;
    Report report;
    const int dpi = ScreenDpi();
    Font font(CreateMemoFont(dpi));
    const std::string text = core::BufferTextFromFile(ReadBytes(dumpPath));
    report.Add("dump_bytes", static_cast<long long>(text.size()));
    report.Add("launcher_piece_size", static_cast<long long>(core::kWrapPieceSize));
    std::optional<Findings> reference;
    bool allSame = true;
    for (const std::size_t size : kPieceSizes) {
        Memo memo;
        if (!BuildMemo(memo, font.get(), dpi)) return 3;
        LineCounters counters;
        Findings found;
        const std::string key = "pieces_" + std::to_string(size);
        report.Add((key + "_ms").c_str(),
                   clock.Time([&] { found = WrapOnlyNeededLines(memo.edit.get(), text, clock, counters, size); }));
        report.Add((key + "_settext_ms").c_str(), counters.setTextMs);
        report.Add((key + "_getline_ms").c_str(), counters.lineMs);
        report.Add((key + "_pieces").c_str(), counters.pieces);
        report.Add((key + "_line_reads").c_str(), counters.calls);
        report.Add((key + "_setting").c_str(), found.settingLine);
        report.Add((key + "_version").c_str(), found.version);
        if (!reference) reference = found;
        allSame = allSame && SameFindings(*reference, found);
    }
    report.Add("pieces_same", static_cast<long long>(allSame));
    report.Add("version", reference->version);
    report.Add("setting_found", static_cast<long long>(reference->found));
    return report.Write(reportPath) ? 0 : 4;
}

int Run(const wchar_t* dumpPath, const wchar_t* reportPath) {
    Clock clock;
    Report report;
    const int dpi = ScreenDpi();
    Font font(CreateMemoFont(dpi));
    Memo memo;
    Memo fresh;
    Memo unwrapped;
    if (!BuildMemo(memo, font.get(), dpi) || !BuildMemo(fresh, font.get(), dpi) ||
        !BuildMemo(unwrapped, font.get(), dpi, ES_AUTOHSCROLL))
        return 3;
    const HWND edit = memo.edit.get();
    RECT format{};
    SendMessageA(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    report.Add("screen_dpi", static_cast<long long>(dpi));
    report.Add("format_width_px", static_cast<long long>(format.right - format.left));

    // Today's sequence: read, convert the line breaks, compare with the memo's text, set it.
    std::string bytes;
    std::string text;
    report.Add("read_file_ms", clock.Time([&] { bytes = ReadBytes(dumpPath); }));
    report.Add("dump_bytes", static_cast<long long>(bytes.size()));
    report.Add("line_breaks_ms", clock.Time([&] { text = core::BufferTextFromFile(bytes); }));
    std::string before;
    report.Add("get_text_empty_ms", clock.Time([&] { before = WindowText(edit); }));
    report.Add("set_text_ms", clock.Time([&] { SetWindowTextA(edit, text.c_str()); }));
    report.Add("display_lines", static_cast<long long>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0)));
    report.Add("text_lines", static_cast<long long>(std::count(text.begin(), text.end(), '\n') + 1));

    LineCounters scan;
    double lineCountMs = 0;
    Findings today;
    report.Add("scan_ms", clock.Time([&] { today = ScanAllLines(edit, clock, scan, lineCountMs); }));
    report.Add("scan_getlinecount_ms", scan.countMs);
    report.Add("scan_getline_ms", scan.lineMs);
    report.Add("scan_linecount_ms", lineCountMs);
    report.Add("scan_line_reads", scan.calls);
    report.Add("setting_display_line", static_cast<long long>(today.settingIndex));
    report.Add("version", today.version);
    report.Add("setting_found", static_cast<long long>(today.found));
    report.Add("getline_first_us", PerCallMs(edit, 1, clock) * 1000.0);
    report.Add("getline_setting_us", PerCallMs(edit, today.settingIndex > 0 ? today.settingIndex : 1, clock) * 1000.0);
    std::string whole;
    report.Add("get_text_full_ms", clock.Time([&] { whole = WindowText(edit); }));

    // Candidate 1: same full text in the memo, only the matching display lines read.
    LineCounters lookUp;
    Findings occurrences;
    report.Add("lookup_ms", clock.Time([&] { occurrences = LookUpOccurrences(edit, text, clock, lookUp); }));
    report.Add("lookup_same", static_cast<long long>(SameFindings(today, occurrences)));

    // Candidate 2, on an empty control as the launcher would have it: only the first text line and
    // the one holding the name go through the control.
    LineCounters wrapped;
    Findings needed;
    report.Add("wrap_needed_ms",
               clock.Time([&] { needed = WrapOnlyNeededLines(fresh.edit.get(), text, clock, wrapped); }));
    report.Add("wrap_needed_same", static_cast<long long>(SameFindings(today, needed)));

    // Where WM_SETTEXT spends its time: the same text without word wrap.
    report.Add("set_text_nowrap_ms", clock.Time([&] { SetWindowTextA(unwrapped.edit.get(), text.c_str()); }));
    // The launcher tears the control down with the whole text in it, after the final start.
    report.Add("destroy_ms", clock.Time([&] { memo.edit.reset(); }));
    return report.Write(reportPath) ? 0 : 4;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    int result = 2;
    if (argc == 3) result = Run(argv[1], argv[2]);
    if (argc == 4 && lstrcmpW(argv[3], L"pieces") == 0) result = RunPieces(argv[1], argv[2]);
    LocalFree(argv);
    return result;
}
