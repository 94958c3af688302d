#pragma once
// What the system takes from the operating system: a millisecond tick counter, a message box,
// a pause, the host executable's path and starting a process.
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

/// How a program run to its end by Platform::runProcess ended.
struct ProcessOutcome {
    enum class State { NotStarted, Exited, TimedOut };
    State state = State::NotStarted;
    int status = 0;  ///< the exit status when Exited (128 + signal when killed by one)
};

class Platform {
public:
    virtual ~Platform() = default;
    /// Milliseconds since some fixed moment; wraps at 2^32.
    virtual uint32_t tickCount() = 0;
    /// A modal error box (error icon, topmost). On a terminal: one line on standard error.
    virtual void messageBox(const std::string& text, const std::string& title) = 0;
    virtual void sleepMs(uint32_t ms) = 0;
    /// Full path of the running executable; empty when unknown.
    virtual std::string executablePath() = 0;
    /// Starts `program` with `args` as a new process, without a shell, not waited for.
    /// False when it could not be started.
    virtual bool startProcess(const std::string& program, const std::vector<std::string>& args) = 0;
    /// Runs `program` with `args` without a shell and waits for it, at most `timeoutMs`
    /// milliseconds (then it is killed). Standard input is empty; its output goes to standard
    /// error. Without an operating system to run it: NotStarted.
    virtual ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args,
                                      uint32_t timeoutMs) {
        (void)program;
        (void)args;
        (void)timeoutMs;
        return {};
    }
};

/// Cores this process may run on: the size of its affinity mask (a container or `taskset`
/// limits it below the machine's count), at least 1.
unsigned usableCores();

/// The most threads a command may be told to use (-j).
constexpr unsigned MaxThreads = 1024;

/// The real operating system.
class SystemPlatform : public Platform {
public:
    uint32_t tickCount() override;
    void messageBox(const std::string& text, const std::string& title) override;
    void sleepMs(uint32_t ms) override;
    std::string executablePath() override;
    bool startProcess(const std::string& program, const std::vector<std::string>& args) override;
    ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args,
                              uint32_t timeoutMs) override;
};

}  // namespace qm
