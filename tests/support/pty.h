// Running a program on a pseudo-terminal, for tests of console behaviour.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vuq::test {

// A child whose standard input, output and error are the terminal's slave
// side; the test holds the master. The destructor kills the child (by its
// process id) and reaps it.
class PtyChild {
public:
    PtyChild(std::vector<std::string> arguments, const std::vector<std::string>& environment);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The terminal settings as the child's side sees them.
    termios Settings() const;
    void Type(const std::string& keys);

    // Reads what the child writes for up to `timeout`, handing each piece to
    // `onOutput` until it returns false or the child closes the terminal.
    // False when the time ran out.
    bool Read(std::chrono::milliseconds timeout, const std::function<bool(const std::string&)>& onOutput);

    // Waits for the child to end (killing it after `timeout`), reading and
    // dropping its output meanwhile; returns the wait status.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    pid_t pid_ = -1;
    int master_ = -1;
};

}  // namespace vuq::test
