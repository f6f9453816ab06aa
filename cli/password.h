// A password asked for on the controlling terminal with echo off, kept only
// in a Password, which wipes it.
#pragma once

#include <cstddef>

#include "cli/outcome.h"

class Password {
public:
    // Room for one terminal line; a canonical-mode line is never longer.
    static constexpr std::size_t CAPACITY = 4096;

    Password() = default;
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const char* c_str() const { return bytes; }
    std::size_t size() const { return length; }
    bool equals(const Password& other) const;
    // Whether a NUL byte stands among the size bytes.
    bool has_nul() const;
    // Wipes the bytes; the object is then the empty password.
    void clear();

    // For the terminal reader: room for CAPACITY bytes, then the count.
    char* buffer() { return bytes; }
    void set_size(std::size_t n)
    {
        length = n;
        bytes[n] = '\0';
    }

private:
    char bytes[CAPACITY + 1] = {};
    std::size_t length = 0;
};

// The first line of the descriptor, without its line end (LF or CR LF), read
// a byte at a time so that nothing after the line is taken from a shared
// descriptor. The end of the input also ends a line that has bytes; an input
// that ends before any byte holds no line. Answers Success,
// PasswordUnreadable, PasswordNoLine, PasswordTooLong or PasswordHasNul.
Outcome read_password_line(int fd, Password& out);
// The same rules on a zero-terminated text (a password from the environment).
Outcome password_line_of_text(const char* text, Password& out);

// Tells, on the terminal, that the data to seal is read from it and how to
// end it; nothing where there is no terminal.
void announce_typed_input();

// Asks on the controlling terminal, never on standard input or output. With
// confirm, asks a second time and fails with PasswordMismatch when the two
// differ. Without a terminal, NoTerminal; when the terminal fails, NoPassword.
// A NUL byte typed into a password fails with PasswordHasNul: the key is made from
// the bytes before the first NUL, so everything after it would silently
// count for nothing.
Outcome prompt_password(Password& out, bool confirm);

