// The console on Windows, read in UTF-16 with echo off and converted to the
// ANSI code page. A console control handler restores the console's mode
// before the process ends.
#include "cli/terminal.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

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

bool terminal_read_hidden(const char* prompt, Password& out)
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

