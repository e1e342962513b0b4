/*
 * Runs a program on a pseudo-terminal and talks to it through the master side. The constructor
 * forks it, Type sends keys, Read passes output to a callback, and Wait collects the exit status
 * while it keeps reading. Both Read and Wait measure against a deadline on the steady clock, so
 * interruptions do not extend the time allowed.
 */
#include "support/pty.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"

namespace vuq::test {

PtyChild::PtyChild(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> merged = MergedEnvironment(environment);
    std::vector<char*> argv = CStrings(arguments);
    std::vector<char*> envp = CStrings(merged);
    // forkpty makes the slave side the child's controlling terminal and its three standard
    // streams. The arrays are ready beforehand, leaving the child only execve to call.
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

PtyChild::~PtyChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

termios PtyChild::Settings() const {
    termios settings = {};
    tcgetattr(master_, &settings);
    return settings;
}

void PtyChild::Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) < 0) return;
}

bool PtyChild::Read(std::chrono::milliseconds timeout, const std::function<bool(const std::string&)>& onOutput) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd master = {master_, POLLIN, 0};
        int ready = poll(&master, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the time ran out; a poll error other than an interruption is reported the
        // same way.
        if (ready <= 0) return false;
        char buffer[65536];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // EIO: the child has closed its side.
        if (got <= 0) return true;
        if (!onOutput(std::string(buffer, size_t(got)))) return true;
    }
}

int PtyChild::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so each round drains for up to 20 ms and then asks
    // again.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        // Keep draining, so that a child writing to the terminal never blocks.
        Read(std::chrono::milliseconds(20), [](const std::string&) { return true; });
    }
    // Already reaped, so the destructor must not kill or wait for this id; Started is false from
    // here on.
    pid_ = -1;
    return status;
}

}  // namespace vuq::test
