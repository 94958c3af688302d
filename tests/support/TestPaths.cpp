/*
 * Supplies the tests with scratch files and with ways to run the built command or a function in a
 * separate process. Both command runners redirect the child's output to files in their own
 * ScratchDir, wait for it to end, then read the files back before the directory is removed on
 * return. Where a child was started, its end is folded into one number: the exit code, or 128 plus
 * the signal.
 */
#include "support/TestPaths.h"

#include <fcntl.h>
#include <spawn.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qm::test {

std::string fixturePath(const std::string& name) { return std::string(QM_FIXTURE_DIR) + "/" + name; }

// mkdtemp replaces the X's in the buffer it is given, so the path is stored only after the call.
ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qmtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The cast matters where char is signed: byte 0xe9 would compare as -23 and count as below 0x20. A
// tab or carriage return is reported; only the line feed is exempt.
bool holdsControlBytes(const std::string& text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7f || (b >= 0x80 && b <= 0x9f)) return true;
    }
    return false;
}

CommandResult runQuillmere(const std::vector<std::string>& args, const std::string& workDir,
                           const std::string& input) {
    ScratchDir io;
    std::string inPath = io.file("stdin"), outPath = io.file("stdout"), errPath = io.file("stderr");
    writeFile(inPath, input);
    std::vector<std::string> all{QM_QUILLMERE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which must not grow or change until the
    // child has started.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the streams are opened before the
    // directory changes.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    CommandResult r;
    // If the spawn fails, the status keeps its default of -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by SIGKILL (9) gives 137.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

CommandResult runQuillmereWith(const std::function<void()>& prepare, const std::vector<std::string>& args,
                               const std::string& workDir) {
    ScratchDir io;
    std::string outPath = io.file("stdout"), errPath = io.file("stderr");
    std::vector<std::string> all{QM_QUILLMERE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Flushing first leaves no buffered output for the child to inherit and possibly print a
    // second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // Setup failures end in 126, a program that can't be opened or executed in 127. _exit
        // skips destructors and exit handlers, so the child doesn't delete the scratch directory
        // the parent still reads.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        // The program is opened before `prepare` runs and started from that descriptor: a
        // `prepare` that drops privileges leaves a user who may not enter the folders above
        // the build (a checkout in a 0700 folder such as /root), though the program itself
        // is executable by everyone.
        int program = open(argv[0], O_RDONLY | O_CLOEXEC);
        if (program < 0) _exit(127);
        prepare();
        fexecve(program, argv.data(), environ);
        _exit(127);
    }
    CommandResult r;
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

int runInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    // Only the low eight bits of the result reach the parent: 256 arrives as 0.
    if (pid == 0) _exit(body());
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool dropPrivileges() {
    if (geteuid() != 0) return true;
    // The groups go first and the user last, since after setuid the process may no longer change
    // its groups.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace qm::test
