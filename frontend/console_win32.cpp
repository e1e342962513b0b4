// The console player's console on Windows: the console's own key test and read,
// or a byte or the end of whatever else standard input is.
#include "frontend/console.h"

#include <atomic>

namespace vuq {
namespace {

// Raised by the control handler, which runs on a thread of its own.
std::atomic<bool> interrupted{false};
// Signalled when the console object goes away: the player is closed by then.
HANDLE finished = nullptr;

// How long a closing console waits for the player to close: below the five
// seconds after which the system ends the process anyway.
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI OnControl(DWORD event) {
    interrupted.store(true, std::memory_order_release);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: first let the loop finish.
        if (finished != nullptr) WaitForSingleObject(finished, kCloseWaitMs);
    }
    return TRUE;
}

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

// The console's input mode before ours: keys one at a time, without echo
// and line editing, while the player runs.
DWORD savedMode = 0;

bool TakeConsole(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &savedMode) == 0) return false;
    SetConsoleMode(handle, savedMode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    return true;
}

// A key press on the console: a key going down, other than a modifier
// alone (which types nothing on a terminal either).
bool IsKeyPress(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LWIN: case VK_RWIN:
        case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
            return false;
        default:
            return true;
    }
}

// True when a key press is first in the console's input; what comes before
// it (key releases, mouse, focus and size events) is taken out. The handle
// is signalled while input waits; testing it is also what makes wine's
// console take in what was typed on its terminal.
bool ConsoleKeyWaiting(HANDLE input) {
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (WaitForSingleObject(input, 0) != WAIT_OBJECT_0) return false;
        if (GetNumberOfConsoleInputEvents(input, &count) == 0 || count == 0) return false;
        if (PeekConsoleInputA(input, &record, 1, &count) == 0 || count == 0) return false;
        if (IsKeyPress(record)) return true;
        ReadConsoleInputA(input, &record, 1, &count);
    }
}

// Standard input that is not a console (a pipe, a file, a device): a
// reader thread takes one byte at a time and tells when it has one or when
// the input has ended. Pipes offer no test that works everywhere (wine's
// pipes from outside cannot be peeked), and a blocking read on a thread of
// its own does. The thread reads the next byte only once the previous one
// was taken, so that no more is read than the keys asked for.
std::atomic<bool> byteWaiting{false};
std::atomic<bool> inputEnded{false};
HANDLE byteTaken = nullptr;  // auto-reset: the reader may read on

DWORD WINAPI ReadInput(void*) {
    HANDLE input = Input();
    for (;;) {
        char byte;
        DWORD got = 0;
        if (ReadFile(input, &byte, 1, &got, nullptr) == 0 || got == 0) break;
        byteWaiting.store(true, std::memory_order_release);
        WaitForSingleObject(byteTaken, INFINITE);
    }
    inputEnded.store(true, std::memory_order_release);
    return 0;
}

void StartReader() {
    byteTaken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE input = Input();
    HANDLE reader = nullptr;
    if (byteTaken != nullptr && input != nullptr && input != INVALID_HANDLE_VALUE)
        reader = CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr);
    // No input to read: its end is the key. The reader, once started, runs
    // until the input ends or the process does.
    if (reader == nullptr)
        inputEnded.store(true, std::memory_order_release);
    else
        CloseHandle(reader);
}

}  // namespace

StdConsole::StdConsole() {
    finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
    terminal_ = TakeConsole(Input());
    if (!terminal_) StartReader();
}

StdConsole::~StdConsole() {
    if (terminal_) SetConsoleMode(Input(), savedMode);
    SetConsoleCtrlHandler(OnControl, FALSE);
    if (finished != nullptr) SetEvent(finished);
}

bool StdConsole::KeyWaiting() {
    if (interrupted.load(std::memory_order_acquire)) return true;
    if (terminal_) return ConsoleKeyWaiting(Input());
    return byteWaiting.load(std::memory_order_acquire) || inputEnded.load(std::memory_order_acquire);
}

void StdConsole::ReadKey() {
    if (terminal_) {
        // One record is one key, whatever it types; it is read, so never echoed.
        INPUT_RECORD record;
        DWORD count = 0;
        if (ConsoleKeyWaiting(Input())) ReadConsoleInputA(Input(), &record, 1, &count);
        return;
    }
    if (byteWaiting.exchange(false, std::memory_order_acq_rel)) SetEvent(byteTaken);
}

void StdConsole::Write(std::string_view text) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD written = 0;
        if (WriteFile(output, text.data(), DWORD(text.size()), &written, nullptr) == 0 || written == 0) return;
        text.remove_prefix(written);
    }
}

}  // namespace vuq
