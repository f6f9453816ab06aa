// The console on Windows, read in UTF-16 with echo off and converted to the
// ANSI code page. A console control handler restores the console's mode
// before the process ends.
#include "cli/terminal.h"

#include <windows.h>

#include <cstring>

#include "cli/windows_text.h"
#include "crypto/wipe.h"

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
// command line. Type-ahead is discarded first, so that a stray line typed
// before the prompt is never taken for the password.
Outcome ask(HANDLE in, HANDLE out, const char* prompt, Password& password)
{
    FlushConsoleInputBuffer(in);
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
    Outcome result = ended ? Outcome::Success : Outcome::NoPassword;
    if (ended && !wide_to_code_page(wide, static_cast<int>(length), password.buffer(),
                                    static_cast<int>(Password::CAPACITY), bytes)) {
        result = Outcome::PasswordNotInCodePage;
    }
    secure_wipe(wide, sizeof wide);
    if (result != Outcome::Success) {
        password.clear();
        return result;
    }
    password.set_size(static_cast<std::size_t>(bytes));
    return result;
}

} // namespace

namespace {

HANDLE console_out = INVALID_HANDLE_VALUE;

} // namespace

bool terminal_open()
{
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode) == 0) {
        if (in != INVALID_HANDLE_VALUE) {
            CloseHandle(in);
        }
        if (out != INVALID_HANDLE_VALUE) {
            CloseHandle(out);
        }
        return false;
    }
    console_in = in;
    console_out = out;
    saved_mode = mode;
    SetConsoleCtrlHandler(restore_console, TRUE);
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    return true;
}

Outcome terminal_read_hidden(const char* prompt, Password& out)
{
    return ask(console_in, console_out, prompt, out);
}

void terminal_write(const char* text)
{
    write_console(console_out, text);
}

void terminal_close()
{
    SetConsoleMode(console_in, saved_mode);
    SetConsoleCtrlHandler(restore_console, FALSE);
    CloseHandle(console_in);
    CloseHandle(console_out);
    console_in = INVALID_HANDLE_VALUE;
    console_out = INVALID_HANDLE_VALUE;
}
