#include "engine/engine.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/archive.h"
#include "files/channels.h"
#include "files/exit_duties.h"
#include "gfx2d/commands.h"
#include "gfx2d/device.h"
#include "gfx3d/rainbows3d.h"
#include "gp2x/input.h"
#include "gp2x/music/process.h"
#include "gp2x/sound.h"
#include "net/net_connection.h"
#include "platform/settings.h"
#include "runtime/callbyname.h"
#include "runtime/convert.h"
#include "runtime/errors.h"
#include "runtime/math.h"
#include "runtime/startup_settings.h"

namespace {

// ---- The program's directory ---------------------------------------------------------------

// Finds the directory of the running executable, changes into it and returns it, announcing each
// step on standard output.
std::string EnterProgramDirectory() {
    std::printf("get pid\n");
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    std::printf("read link\n");

    char path[PATH_MAX + 1];
    ssize_t n = readlink(link, path, 512);
    std::string dir;
    if (n >= 0) {
        path[n] = 0;
        std::printf("exepath via /proc/ = %s\n", path);
        dir = path;
    } else {
        std::printf("exepath via /proc/ failed\n");
        // The shell's record of the command it ran, which the user chooses: not in a program
        // that runs with rights its user does not have.
        const char* underscore = platform::PathSetting("_");
        char resolved[PATH_MAX + 1];
        if (underscore != nullptr && underscore[0] != 0 && realpath(underscore, resolved) != nullptr) {
            std::printf("getenv(\"_\") returns: %s\n", resolved);
            dir = resolved;
        } else {
            std::printf("exepath totally failed\n");
            dir = "./";
        }
    }

    // Cut at the last separator; the first character is never examined.
    for (size_t i = dir.size(); i-- > 1;) {
        if (dir[i] == '/' || dir[i] == '\\') {
            dir.resize(i);
            break;
        }
    }
    int ok = chdir(dir.c_str()) == 0 ? 1 : 0;
    std::printf("chdir(\"%s\") = %d\n", dir.c_str(), ok);
    return dir;
}

// ---- The end of the program ----------------------------------------------------------------

std::atomic<bool> endStarted{false};  // the end sequence runs once
std::atomic<bool> exitStarted{false};  // the process is inside exit()

// The menu programs, tried in this order: file in the program's directory, name it starts as.
struct MenuStart {
    const char* file;
    const char* name;
};
constexpr MenuStart kMenuStarts[] = {
    {"gp2xmenu.pge", "gp2xmenu.gpe"},
    {"gp2xmenu.pgu", "gp2xmenu.gpu"},
    {"gp2xmenu", "gp2xmenu"},
};
constexpr const char* kSystemMenuDir = "/usr/gp2x";

// Everything output so far must be out before the process is replaced, and the music's
// processes gone (the program that follows would not know them, nor reap them when they end).
void FlushBeforeExec() {
    FlushAllFiles();
    std::fflush(nullptr);
    music_process::End();
}

// Releases the engine and replaces the process with the menu program. Returns only when every
// start failed, back in the program's directory, after printing "exit".
void RunEndSequence() {
    EngineShutdown();

    if (StartupSettings.lineReport != 0) {
        std::printf("-End On Line\n");
        std::printf("%d\n", ToInt32(RuntimeErrorRecord.errorNumber));
        std::printf("%d\n", ToInt32(RuntimeErrorRecord.errorLine - 1));
        std::printf("%d\n", ToInt32(SourcePosition.line));
        std::printf("%d\n", ToInt32(SourcePosition.unit));
    }

    std::string dir = EnterProgramDirectory();
    sync();

    for (const MenuStart& start : kMenuStarts) {
        std::string file = dir + "/" + start.file;
        FlushBeforeExec();
        execl(file.c_str(), start.name, static_cast<char*>(nullptr));
    }
    int ok = chdir(kSystemMenuDir) == 0 ? 1 : 0;
    std::printf("chdir(\"%s\") = %d\n", kSystemMenuDir, ok);
    FlushBeforeExec();
    execl((std::string(kSystemMenuDir) + "/gp2xmenu").c_str(), "gp2xmenu", static_cast<char*>(nullptr));

    // No menu program: the exit-time clean-ups write where the program lives.
    if (chdir(dir.c_str()) != 0) {
        // Stays in the current directory; start-up has reported the directory already.
    }
    std::printf("exit\n");
    std::fflush(stdout);
}

// Registered with the exit-time list: a process exit that did not come through EndProgram runs
// the end sequence here, and never calls exit again.
void EndProgramAtExit() {
    exitStarted = true;
    if (!endStarted.exchange(true)) RunEndSequence();
}

// ---- Static initialisation of the runtime core ------------------------------------------------

struct CoreStaticInit {
    CoreStaticInit() {
        // Exit-time functions run in the reverse order of this registration.
        std::atexit(FreeLibraryTables);
        // The line-file cache's write-back, closing the channels and the ini file's end.
        RegisterFileExitDuties();
        // CommandLine is released by its own destructor.
        // A runtime error from here on ends the program through the engine.
        SetEndProgramHook(EndProgram);
    }
};
// Before the program's own globals, so that its clean-ups run before the core's.
__attribute__((init_priority(1000))) CoreStaticInit coreStaticInit;

}  // namespace

// ---- Start-up -----------------------------------------------------------------------------------

int32_t EngineStart(void* hostHandle, int32_t, const char*, int32_t, const char* projectName) {
    (void)hostHandle;
    std::atexit(EndProgramAtExit);

    GraphicsDevice = new OpenGLRainbows();
    if (GraphicsDevice->Init(hostHandle, StartupSettings.width, StartupSettings.height, 0, StartupSettings.frameRate,
                             StartupSettings.deviceOption, StartupSettings.fullScreen != 0 ? 1 : 0) == 0)
        return 0;

    StringAssign(ProjectName, projectName);

    InputObject = new Gp2xInput();
    CreateSoundObjects();
    NetConnectionInstance = NetConnectionCreate();
    Module3D = new Rainbows3D(GraphicsDevice);

    RandomSeed(static_cast<uint32_t>(ToInt32(ClockReading())));

    if (StartupSettings.fullScreen != 0) {
        GraphicsDevice->EnterFullScreen();
    } else {
        GraphicsDevice->LeaveFullScreen();
    }
    // The opening takes no notice of HostHandle, hostHandle and the input flag.
    InputObject->OpenInputDevices();
    CurrentFontPointer = nullptr;

    std::string dir = EnterProgramDirectory();

    MusicArchive = new HamperArchive();
    GeneralArchive = new HamperArchive();
    String dirText(dir.c_str());
    SetHamperPaths(dirText, dirText);
    ClearBackground();

    FrameClock.current = FrameClock.previous = FrameClock.origin = ClockReading();

    GraphicsDevice->EndFrame();
    GraphicsDevice->SetViewport(0, 0, 0, 0);
    double screenWidth, screenHeight, fontWidth, fontHeight;
    QueryScreenSize(screenWidth, screenHeight);
    String fontName;  // the empty name installs the built-in font
    LoadFontSlot(fontName, 0);
    fontName = "smalfont.bmp";
    LoadFontSlot(fontName, 0);
    QueryFontSize(fontWidth, fontHeight);
    PrintText(String("Loading..."), (screenWidth - 10 * fontWidth) * 0.5, (screenHeight - fontHeight) * 0.5);
    PresentFrame();

    FrameClock.current = FrameClock.previous = FrameClock.origin = ClockReading();
    std::printf("Init OK\n");
    return 0;
}

// ---- Shut-down ----------------------------------------------------------------------------------

void EngineShutdown() {
    std::printf("shutdown\n");
    std::fflush(stdout);
    HaltMusic();  // stored music volume := -1.0, the current music freed
    delete GraphicsDevice;
    GraphicsDevice = nullptr;
    if (InputObject != nullptr) {
        InputObject->InputClose();
        delete InputObject;
        InputObject = nullptr;
    }
    DestroySoundObjects();
    // The goodbye for every registered local player, the network thread stopped, the sockets
    // closed, the network library shut down.
    NetConnectionTearDown(NetConnectionInstance);
    NetConnectionInstance = nullptr;
    delete MusicArchive;
    MusicArchive = nullptr;
    delete GeneralArchive;
    GeneralArchive = nullptr;
    // The 3D module stays until the process ends.
}

// ---- The end ------------------------------------------------------------------------------------

void EndProgram() {
    if (!endStarted.exchange(true)) RunEndSequence();
    if (exitStarted) {
        // Reached again from an exit-time function: the process is already ending, and exit must
        // not be called a second time.
        std::fflush(nullptr);
        _exit(0);
    }
    exitStarted = true;
    std::exit(0);
}

void RunProgramAndQuit(const String& path) {
    EngineShutdown();
    std::string file = StringCStr(path);
    FlushBeforeExec();
    execl(file.c_str(), file.c_str(), static_cast<char*>(nullptr));
    std::printf("failed to call: %s\n", file.c_str());
    EndStatement();
}

void SetScreenMode(double width, double height, double fullScreen) {
    StartupSettings.width = ToInt32(width);
    StartupSettings.height = ToInt32(height);
    StartupSettings.fullScreen = ToInt32(fullScreen);
    if (GraphicsDevice != nullptr)
        GraphicsDevice->Reopen(StartupSettings.width, StartupSettings.height, 0, StartupSettings.fullScreen);
    for (int i = 0; i < 5; ++i) PresentFrame();
}
