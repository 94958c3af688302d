// The Windows side of Platform.h: the tick counter, the message box, the pause, the path of
// the host executable and the start of a program are the calls of Windows itself.
#include <windows.h>

#include <thread>

#include "host/Platform.h"

namespace qm {

namespace {

/// The longest command line started: program path, blank, arguments, and the terminator.
constexpr size_t CommandLineSize = 520;

}  // namespace

unsigned usableCores() {
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

uint32_t SystemPlatform::tickCount() { return GetTickCount(); }

void SystemPlatform::messageBox(const std::string& text, const std::string& title) {
    // An error icon, above every other window, owned by no window.
    MessageBoxA(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
}

void SystemPlatform::sleepMs(uint32_t ms) { Sleep(ms); }

std::string SystemPlatform::executablePath() {
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

bool SystemPlatform::startProcess(const std::string& program, const std::vector<std::string>& args) {
    // The program path in double quotes, so that a blank in a directory cannot split it; the
    // new process's window is shown (5) and it is not waited for. A command that does not fit
    // is not started rather than cut.
    std::string command = "\"" + program + "\"";
    for (const std::string& a : args) command += " " + a;
    if (command.size() >= CommandLineSize) return false;
    return WinExec(command.c_str(), SW_SHOW) > 31;
}

ProcessOutcome SystemPlatform::runProcess(const std::string& program, const std::vector<std::string>& args,
                                          uint32_t timeoutMs) {
    // Helper programs are not run on Windows (Subprocess.h).
    (void)program;
    (void)args;
    (void)timeoutMs;
    return {};
}

}  // namespace qm
