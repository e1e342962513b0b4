/*
 * Runs programs for tests with fork and execve, and gathers what they print and how they end. The
 * constructor prepares the pipes, arguments and environment, then forks; the caller may write
 * input or send signals, and Finish reads both outputs side by side and reaps the child.
 * RunProcess does all of this in one call. A descriptor or process id of -1 means there is none,
 * and it is what keeps the destructor from closing or killing anything after Finish. Small file
 * and directory helpers follow.
 */
#include "support/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vuq::test {
namespace {

void ClosePipe(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A pipe whose read end a thread empties until the child closes it.
int DrainedPipe(std::vector<std::thread>& drains) {
    int ends[2];
    // Close-on-exec keeps both ends out of every program started later; a stray copy of the write
    // end would hold the drain open. The copies dup2 makes for the child's standard streams do not
    // carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    // The thread takes the descriptor by value and closes it itself, so it needs nothing from
    // ChildProcess and can be detached.
    drains.emplace_back([fd = ends[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
    });
    return ends[1];
}

// An empty pipe, closed at the far end: reading it finds the end at once.
int EmptyInput() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    close(ends[1]);
    return ends[0];
}

}  // namespace

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) merged.emplace_back(*entry);
    for (const std::string& change : changes) {
        // The name keeps its '=', so that changing "PATH=" leaves "PATHEXT=" alone. For "A=1" the
        // name is "A=": old entries for it go and the change is added. For "A=" alone, the sizes
        // are equal and nothing is added. When a name comes twice, the later change wins.
        std::string name = change.substr(0, change.find('=') + 1);
        std::erase_if(merged, [&](const std::string& entry) { return entry.starts_with(name); });
        if (change.size() > name.size()) merged.push_back(change);
    }
    return merged;
}

// The pointers lead into the strings themselves, so the vector must outlive the result and stay
// unchanged while it is used.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

ChildProcess::ChildProcess(const ProcessOptions& options) {
    // The argument and environment arrays are built before the fork because allocating memory is
    // not async-signal-safe.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = MergedEnvironment(options.environment);
    std::vector<char*> argv = CStrings(arguments);
    std::vector<char*> envp = CStrings(environment);
    std::string directory = options.directory.string();

    int inputPipe[2] = {-1, -1}, outputPipe[2] = {-1, -1}, errorPipe[2] = {-1, -1};
    if (options.pipeInput && pipe2(inputPipe, O_CLOEXEC) != 0) return;
    if (options.pipeOutput && pipe2(outputPipe, O_CLOEXEC) != 0) return;
    if (options.pipeErrors && pipe2(errorPipe, O_CLOEXEC) != 0) return;
    const int emptyInput = options.pipeInput ? -1 : EmptyInput();
    const int outputFile = options.pipeOutput ? -1
                           : options.outputFile.empty()
                               ? DrainedPipe(drains_)
                               : open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int discardedErrors = options.pipeErrors ? -1 : DrainedPipe(drains_);

    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(options.pipeInput ? inputPipe[0] : emptyInput, STDIN_FILENO);
        dup2(options.pipeOutput ? outputPipe[1] : outputFile, STDOUT_FILENO);
        dup2(options.pipeErrors ? errorPipe[1] : discardedErrors, STDERR_FILENO);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. A failure here ends the child with 126, so the program never runs as the wrong
        // user.
        if (options.user != uid_t(-1) &&
            (setgroups(0, nullptr) != 0 || setgid(options.group) != 0 || setuid(options.user) != 0))
            _exit(126);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        // An ignored signal stays ignored across execve, and WriteInput ignores SIGPIPE in this
        // process. The program should start with the default action.
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends. While it held a write end of an output
    // pipe, reading that pipe would never find the end.
    for (int fd : {emptyInput, outputFile, discardedErrors})
        if (fd >= 0) close(fd);
    if (options.pipeInput) close(inputPipe[0]), input_ = inputPipe[1];
    if (options.pipeOutput) close(outputPipe[1]), output_ = outputPipe[0];
    if (options.pipeErrors) close(errorPipe[1]), errors_ = errorPipe[0];
}

ChildProcess::~ChildProcess() {
    ClosePipe(input_);
    ClosePipe(output_);
    ClosePipe(errors_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A drain ends when the last holder of the pipe's far end closes it,
    // which may be a grandchild that outlives this one.
    for (std::thread& drain : drains_) drain.detach();
}

void ChildProcess::CloseInput() { ClosePipe(input_); }

bool ChildProcess::WriteInput(const std::string& bytes) {
    // A child that has gone must not take the test down with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    return input_ >= 0 && write(input_, bytes.data(), bytes.size()) > 0;
}

void ChildProcess::Signal(int signalNumber) {
    if (pid_ > 0) kill(pid_, signalNumber);
}

ProcessResult ChildProcess::Finish(std::chrono::milliseconds timeout) {
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_ >= 0 || errors_ >= 0) {
        // poll skips negative descriptors and leaves their revents at zero, so a stream that has
        // closed needs no special case. Watching both at once keeps the child from blocking on a
        // full pipe while the other is being read.
        pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid_, SIGKILL);
            break;
        }
        // After a timeout or an interruption both revents are zero, so the loop below does nothing
        // and the deadline is checked again.
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
        int* ends[2] = {&output_, &errors_};
        std::string* texts[2] = {&result.output, &result.errors};
        for (int i = 0; i < 2; ++i) {
            if (*ends[i] < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t got = read(*ends[i], buffer, sizeof buffer);
            if (got > 0)
                texts[i]->append(buffer, size_t(got));
            else if (got == 0 || errno != EINTR)
                ClosePipe(*ends[i]);
        }
    }
    // Closed before the wait, so that a child still reading its input sees the end and can exit.
    ClosePipe(input_);
    ClosePipe(output_);
    ClosePipe(errors_);
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    // The child is reaped and its id may be reused, so Signal and the destructor must not act on
    // it.
    pid_ = -1;
    return result;
}

ProcessResult RunProcess(ProcessOptions options, const std::string& input) {
    // Set from the input, whatever the caller chose: an empty string means no pipe.
    options.pipeInput = !input.empty();
    ChildProcess child(options);
    if (!input.empty()) {
        child.WriteInput(input);
        child.CloseInput();
    }
    return child.Finish();
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vuqtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure path_
    // stays empty, and the destructor removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

}  // namespace vuq::test
