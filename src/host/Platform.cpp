#include "host/Platform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/Subprocess.h"

extern char** environ;

namespace qm {

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

uint32_t SystemPlatform::tickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SystemPlatform::messageBox(const std::string& text, const std::string& title) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

void SystemPlatform::sleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string SystemPlatform::executablePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

bool SystemPlatform::startProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Reap viewers started earlier that have ended, so a long session leaves no zombies.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    pid_t pid = 0;
    // posix_spawnp runs the program directly: no shell sees the arguments.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    return rc == 0;
}

ProcessOutcome SystemPlatform::runProcess(const std::string& program, const std::vector<std::string>& args,
                                          uint32_t timeoutMs) {
    // The one way helper programs are run: no input, output and error discarded.
    ProcessOutcome outcome;
    Result<ProgramRun> run = runProgram(program, args, {}, timeoutMs);
    if (!run) return outcome;
    if (run.value().timedOut) {
        outcome.state = ProcessOutcome::State::TimedOut;
        return outcome;
    }
    // A program posix_spawnp found but could not run exits with 127.
    outcome.status = run.value().exitStatus < 0 ? 128 : run.value().exitStatus;
    outcome.state = outcome.status == 127 ? ProcessOutcome::State::NotStarted : ProcessOutcome::State::Exited;
    return outcome;
}

}  // namespace qm
