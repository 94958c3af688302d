/*
 * Finds helper programs and runs them without a shell, feeding their input and collecting their
 * output in one poll loop under a time limit. Input and output are served side by side, because a
 * program blocked on a full output pipe would stop reading its input. The loop ends when the
 * output closes or time runs out; then the program is killed if it is late, and waited for in
 * either case.
 */
#include "host/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qm {

namespace {

/// Both ends of a pipe, closed on exec so that a program started by another thread meanwhile
/// never holds them (which would keep our reads from ever seeing the end).
/// The standard input is a socket pair rather than a pipe: a write to a program that has
/// ended then fails with EPIPE instead of raising SIGPIPE in this process.
struct Pipe {
    // -1 marks an end that is closed or was never opened, so close may be called again and the
    // destructor closes just what is left.
    int fd[2] = {-1, -1};
    bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
    bool openSocket() { return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) == 0; }
    void close(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close(0);
        close(1);
    }
};

// The code is passed in because posix_spawnp returns its error, while the pipe calls leave theirs
// in errno.
Error startError(const std::string& program, int code) {
    return Error{program, std::nullopt, std::string("cannot start: ") + std::strerror(code)};
}

}  // namespace

// A name with a slash is checked as a path; any other is looked up in the directories of PATH.
bool programExists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    // The comparison includes the end so that an empty last entry counts: "/bin:" yields "/bin"
    // and then "", which stands for the current directory.
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(begin, end - begin);
        if (dir.empty()) dir = ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              std::string_view input, uint32_t timeoutMs, bool keepErrors) {
    Pipe in, out;
    if (!in.openSocket() || !out.open()) return startError(program, errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the program keeps its
    // standard streams while the original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    if (keepErrors)
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return startError(program, rc);
    // The program's ends must be closed here too: while this process held the output's write end,
    // reading would never reach its end.
    in.close(0);
    out.close(1);
    // Non-blocking, so that a large input cannot hold up the loop while output is waiting to be
    // read.
    fcntl(in.fd[1], F_SETFL, fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);

    ProgramRun run;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t written = 0;
    // With nothing to send, closing at once lets the program see the end of its input.
    if (input.empty()) in.close(1);
    char buffer[65536];
    while (out.fd[0] >= 0) {
        // Computed anew each round; a limit of 0 ends the loop before the first poll, and the
        // program is killed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        fds[n++] = pollfd{out.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[n++] = pollfd{in.fd[1], POLLOUT, 0};
        // Waiting at most a second at a time also keeps the value within an int, which a large
        // limit would not fit.
        int ready = poll(fds, n, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            run.timedOut = true;  // cannot wait any longer: treat as past the limit
            break;
        }
        if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::send(in.fd[1], input.data() + written, input.size() - written, MSG_NOSIGNAL);
            if (w > 0) written += static_cast<size_t>(w);
            // Closed once all is sent, or when the program no longer takes input; its output is
            // still read after that.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.close(1);
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t r = ::read(out.fd[0], buffer, sizeof buffer);
            if (r > 0) {
                run.output.append(buffer, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Closing the read end is what ends the loop; an interrupted read is simply tried
                // again in the next round.
                out.close(0);
            }
        }
    }
    in.close(1);
    out.close(0);
    if (run.timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 stands for a program that was killed at the limit or ended by a signal, so it has no exit
    // status of its own.
    run.exitStatus = !run.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace qm
