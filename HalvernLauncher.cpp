// Halvern Launcher: checks the game installation, keeps the mod's copy of the game current, checks the
// game's version and memory setting, and starts the game with the mod.
#include <windows.h>

#include "launcher/main.h"
#include "platform/Application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        platform::TApplication application;
        platform::Application->Initialize();
        platform::Application->SetTitle("Halvern Launcher");
        platform::Application->CreateForm(Form1);
        platform::Application->Run();
    } catch (const platform::ProcessHalt& halt) {
        return halt.exitCode;
    }
    return 0;
}
