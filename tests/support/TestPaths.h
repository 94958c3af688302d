#pragma once
// Helpers shared by the tests: fixture paths, scratch directories, running the command.
#include <functional>
#include <string>
#include <vector>

namespace qm::test {

/// Path of a file under tests/fixtures.
std::string fixturePath(const std::string& name);

/// A fresh empty directory for one test, removed when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs the built quillmere command with the given arguments (no shell), in `workDir` when
/// not empty, with `input` on standard input.
CommandResult runQuillmere(const std::vector<std::string>& args, const std::string& workDir = "",
                           const std::string& input = "");

/// As runQuillmere, by fork and exec, with `prepare` run in the child before the command
/// starts: to set resource limits, signal dispositions or the user it runs as.
CommandResult runQuillmereWith(const std::function<void()>& prepare, const std::vector<std::string>& args,
                               const std::string& workDir = "");

/// Runs `body` in a child process; its exit status, or 128 + the number of the signal that
/// ended it.
int runInChild(const std::function<int()>& body);

/// In a child process of a test: when running as root, becomes the unprivileged user "nobody"
/// (65534), so that file permissions apply. False when that fails.
bool dropPrivileges();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

/// Whether `text` holds a byte that drives a terminal: a control byte other than a line end,
/// DEL, or a byte 0x80 to 0x9f (the tests' texts hold no UTF-8 character that has one).
bool holdsControlBytes(const std::string& text);

}  // namespace qm::test
