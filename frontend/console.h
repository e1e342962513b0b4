// The console under the play loop: a key test that never blocks, a key read
// without echo, and writes to standard output. The loop sees only this
// interface, so that tests can drive it with a scripted console.
#pragma once

#include <cstdio>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vuq {

class Console {
public:
    virtual ~Console() = default;
    virtual bool KeyWaiting() = 0;  // never blocks
    virtual void ReadKey() = 0;     // takes the waiting key out of the input
    virtual void Write(std::string_view text) = 0;
    // Notices for the user, apart from the position line: standard error,
    // at once also where the C library buffers it (a pipe on Windows).
    virtual void WriteError(std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

// Standard input and output of the process.
//
// On Windows: on a console, the console's own key test and key read (no
// echo, no line editing); Ctrl-C, Ctrl-Break and closing the console window
// count as a key, so that the player is stopped and closed and the closing
// line written (for a closed window, the system ends the process once that is
// done). When standard input is not a console, a byte to read or the end of
// the input counts as a key.
//
// Elsewhere: on a terminal, input is switched to non-canonical mode without echo for the
// life of the object, and the saved settings come back on every way out: the
// destructor, and SIGINT, SIGTERM, SIGQUIT, SIGHUP and SIGPIPE, whose handler
// restores them and then lets the signal take its default course. When
// standard input is not a terminal, a byte to read or the end of the input
// counts as a key.
class StdConsole final : public Console {
public:
    StdConsole();
    ~StdConsole() override;
    StdConsole(const StdConsole&) = delete;
    StdConsole& operator=(const StdConsole&) = delete;

    bool KeyWaiting() override;
    void ReadKey() override;
    void Write(std::string_view text) override;

private:
    bool terminal_ = false;  // a terminal, or on Windows a console
};

#ifdef _WIN32
// The window that the sound device's cooperative level is set for (a console
// program may have none: null).
inline void* ForegroundWindow() { return GetForegroundWindow(); }
#else
// What stands in for the foreground window: the sound device here needs no
// window, so the player gets a null handle.
inline void* ForegroundWindow() { return nullptr; }
#endif

}  // namespace vuq
