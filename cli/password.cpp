// Reading a password from the controlling terminal (on Windows, the
// console) with echo off. The terminal's settings are restored on every way
// out: on POSIX systems a signal that arrives while echo is off is held until
// the settings are back, then delivered again, and after a stop (Ctrl-Z) the
// prompt starts over; on Windows a console control handler restores the mode
// before the process ends.
#include "cli/password.h"

#include <cstring>
#include <iterator>

#include "crypto/wipe.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <string>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

Password::~Password()
{
    clear();
}

void Password::clear()
{
    secure_wipe(bytes, sizeof bytes);
    length = 0;
}

bool Password::equals(const Password& other) const
{
    return length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
}

bool Password::has_nul() const
{
    return std::memchr(bytes, '\0', length) != nullptr;
}

#if !defined(_WIN32)

namespace {

// Signals that must not leave the terminal without echo.
const int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
volatile std::sig_atomic_t caught[NSIG];

extern "C" void note_signal(int sig)
{
    caught[sig] = 1;
}

void write_all(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

enum class LineResult { Ok, Failed, Interrupted };

// One attempt: prompt, read to the line end with echo off, restore.
LineResult read_line_once(int tty, const char* prompt, Password& out)
{
    struct sigaction action {};
    action.sa_handler = note_signal; // no SA_RESTART: a signal ends the read
    sigemptyset(&action.sa_mask);
    struct sigaction saved[std::size(HELD_SIGNALS)];
    for (std::size_t i = 0; i < std::size(HELD_SIGNALS); ++i) {
        caught[HELD_SIGNALS[i]] = 0;
        sigaction(HELD_SIGNALS[i], &action, &saved[i]);
    }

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
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR) {
            result = LineResult::Interrupted;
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
    for (std::size_t i = 0; i < std::size(HELD_SIGNALS); ++i) {
        sigaction(HELD_SIGNALS[i], &saved[i], nullptr);
    }
    // Deliver what arrived meanwhile, now that the terminal is as it was. A
    // signal that ends the process ends it here; after a stop, or one that is
    // ignored, the caller asks again.
    for (int sig : HELD_SIGNALS) {
        if (caught[sig] != 0) {
            kill(getpid(), sig);
        }
    }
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

PromptResult prompt_password(Password& out, bool confirm)
{
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return PromptResult::NoTerminal;
    }
    PromptResult result = PromptResult::Ok;
    if (!ask(tty, "Password: ", out)) {
        result = PromptResult::NoPassword;
    } else if (out.has_nul()) {
        result = PromptResult::HasNul;
    } else if (confirm) {
        Password again;
        if (!ask(tty, "Repeat password: ", again)) {
            result = PromptResult::NoPassword;
        } else if (!out.equals(again)) {
            result = PromptResult::Mismatch;
        }
    }
    close(tty);
    if (result != PromptResult::Ok) {
        out.clear();
    }
    return result;
}

void hide_password_argument(char* argument)
{
    secure_wipe(argument, std::strlen(argument));
}

#else

namespace {

// The console's input mode while echo is off, for the handler to restore.
HANDLE console_in = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

BOOL WINAPI restore_console(DWORD)
{
    SetConsoleMode(console_in, saved_mode);
    return FALSE; // and let the default handler end the process
}

void write_console(HANDLE out, const char* text)
{
    DWORD written = 0;
    WriteConsoleA(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// One line from the console with echo off, converted to the ANSI code page:
// the bytes that a narrow main receives for the same characters typed on its
// command line.
bool ask(HANDLE in, HANDLE out, const char* prompt, Password& password)
{
    write_console(out, prompt);
    constexpr DWORD WIDE_CAPACITY = Password::CAPACITY;
    wchar_t wide[WIDE_CAPACITY];
    DWORD length = 0;
    bool ended = false;
    while (!ended && length < WIDE_CAPACITY) {
        DWORD got = 0;
        if (ReadConsoleW(in, wide + length, WIDE_CAPACITY - length, &got, nullptr) == 0 || got == 0) {
            break;
        }
        for (DWORD i = length; i < length + got; ++i) {
            if (wide[i] == L'\n') {
                ended = true;
                got = i - length;
                break;
            }
        }
        length += got;
    }
    write_console(out, "\r\n");
    if (ended && length > 0 && wide[length - 1] == L'\r') {
        --length;
    }
    int bytes = 0;
    if (ended && length > 0) {
        bytes = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), password.buffer(),
                                    static_cast<int>(Password::CAPACITY), nullptr, nullptr);
        ended = bytes > 0;
    }
    secure_wipe(wide, sizeof wide);
    if (!ended) {
        password.clear();
        return false;
    }
    password.set_size(static_cast<std::size_t>(bytes));
    return true;
}

} // namespace

PromptResult prompt_password(Password& out, bool confirm)
{
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE con = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || con == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode) == 0) {
        if (in != INVALID_HANDLE_VALUE) {
            CloseHandle(in);
        }
        if (con != INVALID_HANDLE_VALUE) {
            CloseHandle(con);
        }
        return PromptResult::NoTerminal;
    }
    console_in = in;
    saved_mode = mode;
    SetConsoleCtrlHandler(restore_console, TRUE);
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));

    PromptResult result = PromptResult::Ok;
    if (!ask(in, con, "Password: ", out)) {
        result = PromptResult::NoPassword;
    } else if (out.has_nul()) {
        result = PromptResult::HasNul;
    } else if (confirm) {
        Password again;
        if (!ask(in, con, "Repeat password: ", again)) {
            result = PromptResult::NoPassword;
        } else if (!out.equals(again)) {
            result = PromptResult::Mismatch;
        }
    }
    SetConsoleMode(in, mode);
    SetConsoleCtrlHandler(restore_console, FALSE);
    CloseHandle(in);
    CloseHandle(con);
    if (result != PromptResult::Ok) {
        out.clear();
    }
    return result;
}

void hide_password_argument(char* argument)
{
    // The runtime's argv is a copy: the process's own command line, which
    // other processes can read, is overwritten too, in both its forms.
    const std::size_t n = std::strlen(argument);
    if (n > 0) {
        for (char* at = std::strstr(GetCommandLineA(), argument); at != nullptr; at = std::strstr(at + n, argument)) {
            std::memset(at, '*', n);
        }
        const int wn = MultiByteToWideChar(CP_ACP, 0, argument, static_cast<int>(n), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(wn), L'\0');
        MultiByteToWideChar(CP_ACP, 0, argument, static_cast<int>(n), wide.data(), wn);
        for (wchar_t* at = std::wcsstr(GetCommandLineW(), wide.c_str()); wn > 0 && at != nullptr;
             at = std::wcsstr(at + wn, wide.c_str())) {
            std::wmemset(at, L'*', static_cast<std::size_t>(wn));
        }
        secure_wipe(wide.data(), wide.size() * sizeof(wchar_t));
    }
    secure_wipe(argument, n);
}

#endif
