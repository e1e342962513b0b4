// Child processes for tests that run built programs: argument vectors go
// straight to execve, never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vuq::test {

struct ProcessOptions {
    std::vector<std::string> arguments;    // arguments[0] is the program's path
    std::vector<std::string> environment;  // "NAME=value" set on top of ours; "NAME=" alone clears it
    std::filesystem::path directory;       // working directory; empty keeps ours
    bool pipeInput = false;                // else standard input is empty
    bool pipeOutput = true;                // else standard output is discarded or goes to outputFile
    std::filesystem::path outputFile;      // with pipeOutput false: standard output, created or truncated
    bool pipeErrors = true;                // else standard error is discarded
    uid_t user = uid_t(-1);                // run as this user, in its own group alone (needs root)
    gid_t group = gid_t(-1);
};

struct ProcessResult {
    int exitCode = -1;    // -1 when ended by a signal
    int signal = 0;
    std::string output;   // standard output
    std::string errors;   // standard error
};

// A running child. The destructor kills it (SIGKILL, by its process id) and
// reaps it, so that a failing test leaves nothing running.
class ChildProcess {
public:
    explicit ChildProcess(const ProcessOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    int InputFd() const { return input_; }
    int OutputFd() const { return output_; }
    int ErrorsFd() const { return errors_; }
    void CloseInput();
    // Sends bytes to standard input; false when the child took none.
    bool WriteInput(const std::string& bytes);
    void Signal(int signalNumber);

    // Reads standard output and standard error until both close, then waits
    // for the child; if it takes longer than `timeout`, kills it first.
    ProcessResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    // Output that nobody reads is drained into nothing, so that the child
    // never blocks on it and no test writes to the machine's device files.
    std::vector<std::thread> drains_;
};

// Runs to the end with `input` on standard input (when given), collecting
// standard output and standard error.
ProcessResult RunProcess(ProcessOptions options, const std::string& input = {});

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

// Writes a whole file, replacing what was there.
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// The names of the entries of a directory, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& directory);

// A fresh private directory under the system's temporary directory, removed
// with all its contents by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The environment block for execve: ours with `changes` applied.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes);

// execve's argument or environment array over `strings`, null-terminated.
std::vector<char*> CStrings(std::vector<std::string>& strings);

}  // namespace vuq::test
