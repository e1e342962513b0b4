#include "frontend/console.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vuq {
namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE};

// Written before the handlers are installed and read only by them.
termios savedSettings;
volatile sig_atomic_t settingsSaved = 0;

void RestoreTerminal() { tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings); }

// Only async-signal-safe calls. SA_RESETHAND has put the default action back;
// the raised signal stays blocked until the handler returns, then ends the
// process as it would have without us.
void RestoreAndRaise(int signalNumber) {
    if (settingsSaved) RestoreTerminal();
    raise(signalNumber);
}

}  // namespace

StdConsole::StdConsole() {
    termios settings;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &settings) != 0) return;
    savedSettings = settings;
    settingsSaved = 1;

    struct sigaction action = {};
    action.sa_handler = RestoreAndRaise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kRestoringSignals) sigaction(signalNumber, &action, nullptr);

    settings.c_lflag &= tcflag_t(~(ICANON | ECHO));
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    terminal_ = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

StdConsole::~StdConsole() {
    if (!settingsSaved) return;
    RestoreTerminal();
    settingsSaved = 0;
    for (int signalNumber : kRestoringSignals) signal(signalNumber, SIG_DFL);
}

bool StdConsole::KeyWaiting() {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    // A closed or broken input counts as a key, so that the loop always ends.
    return poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void StdConsole::ReadKey() {
    // A terminal key can be several bytes (an arrow key's escape sequence);
    // they arrive together and go together, so that none reaches the shell.
    // From a pipe or a file the key is one byte.
    char key[32];
    ssize_t result;
    do {
        result = read(STDIN_FILENO, key, terminal_ ? sizeof key : 1);
    } while (result < 0 && errno == EINTR);
}

void StdConsole::Write(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(size_t(written));
    }
}

}  // namespace vuq
