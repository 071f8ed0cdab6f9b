// core_decisions <console dump> <efconfig.cfg>
//
// What the launcher's own rules (core/) make of a demo installation's console dump and the
// player's configuration, for demo/demo.py to explain the launcher's outcome from. The dump's
// text lines are taken as its display lines: the demo's lines are short enough for the memo to
// show each on one line. A missing configuration counts as none.
//
// Report on standard output, one line per item, "<key> <bytes as hex>" or "<key> <number>":
//   version        the version text read from the first line
//   version_passes 1 when it is at least the minimum version, else 0
//   minimum        the minimum version, and below it minimum_hunkmegs, the least setting
//   value          the setting's value text (absent when no later line holds the setting's name)
//   number         what that text is as a whole number (absent when it is none)
//   merged         the configuration after the setting is raised
// Exit code 0, or 2 for bad arguments or a dump that cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/ConfigMerge.h"
#include "core/DisplayLines.h"
#include "core/IntConversion.h"
#include "core/LineBreaks.h"
#include "core/SettingValue.h"
#include "core/VersionText.h"

namespace {

// Every text line is one display line.
class UnwrappedLines : public core::LineWrap {
public:
    int Wrap(std::string_view text) override {
        text_ = text;
        return 1;
    }
    std::string DisplayLine(int) override { return std::string(text_); }
    std::size_t DisplayLineStart(int) override { return 0; }

private:
    std::string_view text_;
};

std::optional<std::string> ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Print(const char* key, std::string_view bytes) {
    std::printf("%s ", key);
    for (const char c : bytes) std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: core_decisions <console dump> <efconfig.cfg>\n");
        return 2;
    }
    const std::optional<std::string> dump = ReadFile(argv[1]);
    if (!dump) {
        std::fprintf(stderr, "core_decisions: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string text = core::BufferTextFromFile(*dump);
    UnwrappedLines lines;

    const std::string version = core::VersionText(core::FirstDisplayLine(text, lines));
    Print("version", version);
    std::printf("version_passes %d\n", core::IsVersionAtLeast(version, core::kMinimumVersion) ? 1 : 0);
    Print("minimum", core::kMinimumVersion);
    std::printf("minimum_hunkmegs %d\n", core::kMinimumHunkmegs);

    if (const auto settingLine = core::LaterDisplayLineHolding(text, core::kQuotedHunkmegs, lines)) {
        const std::string value =
            core::ValueText(*settingLine, core::FindQuotedName(*settingLine, core::kQuotedHunkmegs));
        Print("value", value);
        if (const auto number = core::ParseInteger(value)) std::printf("number %d\n", static_cast<int>(*number));
    }

    const std::optional<std::string> configuration = ReadFile(argv[2]);
    Print("merged", core::MergeHunkmegs(configuration ? std::optional<std::string_view>(*configuration)
                                                      : std::nullopt));
    return 0;
}
