#include "launcher/main.h"

#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>

#include "core/ConfigMerge.h"
#include "core/DisplayLines.h"
#include "core/SettingValue.h"
#include "core/VersionText.h"
#include "platform/Application.h"
#include "platform/Conversion.h"
#include "platform/FileAttributes.h"
#include "platform/Files.h"
#include "platform/FolderGuard.h"
#include "platform/Memo.h"
#include "platform/ProcessWait.h"
#include "shell/ShellApiEx.h"

TForm1* Form1 = nullptr;

namespace {

using platform::Application;

// Resolved against the current folder.
constexpr char kGameBaseFolder[] = "BaseEF";
constexpr char kModFolder[] = "Halvern";
constexpr char kGameExecutable[] = "stvoy.exe";
constexpr char kModExecutable[] = "halvern\\stvoy.exe";
// Appended to the launcher folder.
constexpr char kConsoleDump[] = "halvern\\test.txt";
constexpr char kConfiguration[] = "halvern\\efconfig.cfg";
// Its temporary file while it is replaced: efcXXXX.tmp beside it.
constexpr char kConfigurationTemporaryPrefix[] = "efc";

constexpr char kProbeCommandLine[] = "+set fs_game halvern +com_hunkmegs +condump test.txt +quit";
constexpr char kFinalCommandLine[] = "+set fs_game halvern";
constexpr char kShellVerb[] = "open";

// The message texts are the launcher's own, byte for byte, typos included: they must not change.
constexpr char kErrorSuffix[] = " - Error";
constexpr char kWarningSuffix[] = " - Warning";
constexpr char kInstallationNotFound[] =
    "Halvern Direcotry not found! Please make sure, that this file is in your EF install folder!";
// Worded as the launcher's own texts are.
constexpr char kLauncherPathTooLong[] =
    "Path of this file too long! Please move your EF install folder to a shorter path!";

bool InstallationFound() {
    return platform::DirectoryExists(kGameBaseFolder) && platform::DirectoryExists(kModFolder) &&
           platform::FileExists(kGameExecutable);
}

// The copy carries the game's last-write time, so equal stamps mean it is current. It also takes the
// game's attributes: a read-only game (as copied from a CD) would give a read-only copy, which
// Windows then refuses to copy over after the next game update, and the old game would stay.
void UpdateModExecutable() {
    const platform::Stamp gameStamp = platform::FileStamp(kGameExecutable);
    const bool modCopyExists = platform::FileExists(kModExecutable);
    const platform::Stamp modStamp = modCopyExists ? platform::FileStamp(kModExecutable) : platform::kNoStamp;
    if (modCopyExists && gameStamp == modStamp) return;
    if (modCopyExists) platform::ClearReadOnlyAndHidden(kModExecutable);
    CopyFileA(kGameExecutable, kModExecutable, FALSE);
    platform::ClearReadOnlyAndHidden(kModExecutable);
}

// Every path the launcher deletes, copies, writes or runs, as the system will see it. The copy's
// source, "stvoy.exe", is shorter than its target and fits when that does.
bool DerivedPathsFit(const std::string& dumpPath, const std::string& configurationPath) {
    return platform::PathFits(dumpPath) && platform::ReplaceablePathFits(configurationPath) &&
           platform::FullPathFits(kModExecutable);
}

std::int32_t ProbeRun(const std::string& launcherFolder) {
    return ShellLaunchProc(Application->Handle(), kShellVerb, kModExecutable, kProbeCommandLine,
                           launcherFolder.c_str(), SW_HIDE, -1);
}

// The same request as the probe run's but for its command line, so the player and the game see
// what they always saw; the game's process is kept instead of being waited for at once.
// SEE_MASK_NOASYNC (on XP named SEE_MASK_FLAG_DDEWAIT, the same bit): the shell finishes the request
// before it returns, as its documentation asks of a caller that may end right after it: the
// launcher does when the shell hands it no process to wait for.
platform::ScopedHandle FinalLaunch(const std::string& launcherFolder) {
    platform::ScopedHandle game;
    ShellLaunchKeepingProcess(Application->Handle(), kShellVerb, kModExecutable, kFinalCommandLine,
                              launcherFolder.c_str(), SW_HIDE, game, SEE_MASK_NOASYNC);
    return game;
}

// Raises the setting in the player's configuration and keeps everything else in it, replacing the
// file only once the new content is safely on disk.
void RewriteConfiguration(const std::string& configurationPath) {
    const std::optional<std::string> existing = platform::ReadFileIfPresent(configurationPath);
    platform::ReplaceFileAtomically(
        configurationPath, core::MergeHunkmegs(existing ? std::optional<std::string_view>(*existing) : std::nullopt),
        kConfigurationTemporaryPrefix);
}

}  // namespace

TForm1::TForm1(platform::FormOwner* owner) : TForm(owner, "TFORM1"), Memo1(FindMemo("Memo1")) {}

platform::TNotifyEvent TForm1::MethodAddress(std::string_view name) {
    if (name == "FormCreate") return [this](platform::TObject* sender) { FormCreate(sender); };
    return TForm::MethodAddress(name);
}

void TForm1::FormCreate(platform::TObject* /*Sender*/) {
    const std::string launcherFolder = platform::LauncherFolder();
    // Empty when the system cut the path (longer than MAX_PATH) or could not tell it: every path
    // below would then be relative to the current folder, which may be another game's.
    if (launcherFolder.empty()) {
        Application->ShowMessageBox(kLauncherPathTooLong, kErrorSuffix, MB_ICONERROR);
        platform::Halt();
    }
    const std::string dumpPath = launcherFolder + kConsoleDump;
    const std::string configurationPath = launcherFolder + kConfiguration;
    // A launcher path that fits can still give a dump, configuration or game path that does not:
    // Windows would then refuse it halfway through, with an error that does not say why.
    if (!DerivedPathsFit(dumpPath, configurationPath)) {
        Application->ShowMessageBox(kLauncherPathTooLong, kErrorSuffix, MB_ICONERROR);
        platform::Halt();
    }

    // A second start while one is at work or its game runs (players start again when nothing shows
    // during the hidden probe run and while the game starts up, or to get back to a game they left)
    // ends at once and without a word; the first goes on undisturbed.
    // Nothing is brought to the front: in the probe run the game's window must stay hidden, while
    // the game loads it has none, and only the first launcher knows the game's process. The
    // game's taskbar button and Alt+Tab bring it back.
    const platform::FolderGuard folderGuard(launcherFolder);
    if (folderGuard.TakenElsewhere()) platform::Halt();

    // A dump left by an earlier run is removed so that it is not taken for this run's.
    if (platform::FileExists(dumpPath)) platform::DeleteFileEvenReadOnly(dumpPath);

    if (!InstallationFound()) {
        Application->ShowMessageBox(kInstallationNotFound, kErrorSuffix, MB_ICONERROR);
        platform::Halt();
    }

    UpdateModExecutable();

    // An earlier dump that is still there (another program holds it open, or it cannot be
    // deleted) would be read as this run's: the game cannot replace such a file, and a game that
    // writes no dump would leave it as it stands. Better an error than a decision on old values.
    platform::RequireNoFile(dumpPath);

    // The probe run: the game reports its version and memory setting in the dump and quits.
    if (ProbeRun(launcherFolder) <= 32) platform::Halt();

    platform::TMemoLines& lines = Memo1->Lines;
    lines.Load(dumpPath);
    DeleteFileA(dumpPath.c_str());
    // What is read is the memo's display lines, as its control wraps the dump.
    platform::ControlLineWrap wrap = lines.ControlWrap();

    const std::string version = core::VersionText(core::FirstDisplayLine(lines.Text(), wrap));
    if (!core::IsVersionAtLeast(version, core::kMinimumVersion)) {
        // Byte for byte the launcher's own text; the version in it is the constant it is checked against.
        Application->ShowMessageBox("EF Version " + version + " too old! Please update your copy to " +
                                        core::kMinimumVersion + " at least!",
                                    kErrorSuffix, MB_ICONERROR);
        platform::Halt();
    }

    // The first line holds the version; the setting is looked for from the second on.
    const std::optional<std::string> settingLine =
        core::LaterDisplayLineHolding(lines.Text(), core::kQuotedHunkmegs, wrap);
    if (!settingLine) platform::Halt();
    const std::size_t namePosition = core::FindQuotedName(*settingLine, core::kQuotedHunkmegs);

    const std::int32_t hunkmegs = platform::StrToInt(core::ValueText(*settingLine, namePosition));
    if (hunkmegs < core::kMinimumHunkmegs) {
        // Byte for byte the launcher's own text, typos and double blank included.
        Application->ShowMessageBox("The Value for \"com_hunkmegs\" (" + std::to_string(hunkmegs) +
                                        ") is to small!  Will be set to the minimum value of \"" +
                                        std::to_string(core::kMinimumHunkmegs) + "\" now!",
                                    kWarningSuffix, MB_ICONWARNING);
        lines.Add(core::HunkmegsLine());
        RewriteConfiguration(configurationPath);
    }

    // The folder stays taken until the game has ended, also a game that hands off to a process of
    // its own and ends: a second launcher would otherwise run its own probe beside the game, maybe
    // rewrite its configuration, and start a second game.
    // An owner that holds no handle gives INVALID_HANDLE_VALUE, which is also this process's own
    // pseudo handle: waiting for it would never end. Without a handle there is nothing to wait
    // for, and the folder is free at once (docs/PLAYERS.md says so).
    const platform::ScopedHandle job = platform::JoinNewJob();
    const platform::ScopedHandle game = FinalLaunch(launcherFolder);
    if (game.valid()) platform::WaitForProcessHandlingMessages(game.get(), job.get());
    platform::Halt();
}
