// The controlling terminal on POSIX systems: /dev/tty, never standard input
// or output. The terminal's settings are restored on every way out: a signal
// that arrives while echo is off is held until the settings are back, then
// delivered again, and after a stop (Ctrl-Z) the prompt starts over.
#include "cli/terminal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/process_io.h"
#include "crypto/wipe.h"
#include "system/signals.h"

namespace {

void write_all(int fd, const char* text)
{
    write_descriptor(fd, text, std::strlen(text));
}

enum class LineResult { Ok, Failed, Interrupted };

// One attempt: prompt, read to the line end with echo off, restore.
LineResult read_line_once(int tty, const char* prompt, Password& out)
{
    // From here a signal is noted, not acted on, until the terminal is back.
    NotedSignals signals;

    // Echo goes off before the prompt shows, and what was typed ahead is
    // discarded rather than taken as the password.
    termios original {};
    const bool is_terminal = tcgetattr(tty, &original) == 0;
    if (is_terminal) {
        termios quiet = original;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    write_all(tty, prompt);

    LineResult result = LineResult::Failed;
    char* buf = out.buffer();
    std::size_t length = 0;
    for (;;) {
        char c = 0;
        if (!signals.WaitReadable(tty)) {
            result = LineResult::Interrupted;
            break;
        }
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR) {
            result = LineResult::Interrupted; // a stop: read from the background
            break;
        }
        if (n <= 0 || (c != '\n' && length == Password::CAPACITY)) {
            break; // a read error, the end of input before a line end, or no room
        }
        if (c == '\n') {
            result = LineResult::Ok;
            break;
        }
        buf[length++] = c;
    }

    if (is_terminal) {
        tcsetattr(tty, TCSAFLUSH, &original);
    }
    write_all(tty, "\n"); // the typed line end was not echoed
    // Deliver what arrived meanwhile, now that the terminal is as it was. A
    // signal that ends the process ends it here; after a stop, or one that is
    // ignored, the caller asks again.
    signals.Redeliver();
    if (result == LineResult::Ok) {
        out.set_size(length);
    } else {
        out.clear();
    }
    return result;
}

bool ask(int tty, const char* prompt, Password& out)
{
    LineResult r = LineResult::Interrupted;
    while (r == LineResult::Interrupted) {
        r = read_line_once(tty, prompt, out);
    }
    return r == LineResult::Ok;
}

} // namespace

namespace {

int tty = -1;

} // namespace

bool terminal_open()
{
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return tty >= 0;
}

Outcome terminal_read_hidden(const char* prompt, Password& out)
{
    return ask(tty, prompt, out) ? Outcome::Success : Outcome::NoPassword;
}

void terminal_write(const char* text)
{
    write_all(tty, text);
}

void terminal_close()
{
    close(tty);
    tty = -1;
}
