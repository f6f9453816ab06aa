// The password prompt and the Password that holds what was typed; the
// terminal itself is in terminal_posix.cpp and terminal_windows.cpp.
#include "cli/password.h"

#include <cstring>

#include "cli/process_io.h"
#include "cli/terminal.h"
#include "crypto/wipe.h"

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


namespace {

// The key is an unsalted MD5 of the password: whoever has a container can
// try guesses as fast as Blowfish key schedules can be run, and tables made
// once serve for every container. Fewer than twelve characters leave too
// few guesses to try.
constexpr std::size_t WEAK_PASSWORD_LENGTH = 12;
constexpr const char* WEAK_PASSWORD_WARNING =
    "Warning: a password shorter than 12 characters falls quickly to guessing.\n";

} // namespace

Outcome prompt_password(Password& out, bool confirm, const char* prompt, const char* repeat)
{
    if (!terminal_open()) {
        return Outcome::NoTerminal;
    }
    Outcome result = terminal_read_hidden(prompt, out);
    if (result == Outcome::Success && out.has_nul()) {
        result = Outcome::PasswordHasNul;
    } else if (result == Outcome::Success && confirm) {
        Password again;
        result = terminal_read_hidden(repeat, again);
        if (result == Outcome::Success && !out.equals(again)) {
            result = Outcome::PasswordMismatch;
        } else if (result == Outcome::Success && out.size() < WEAK_PASSWORD_LENGTH) {
            terminal_write(WEAK_PASSWORD_WARNING);
        }
    }
    terminal_close();
    if (result != Outcome::Success) {
        out.clear();
    }
    return result;
}

namespace {

// The first line from next (which gives a byte and 1, 0 at the end, -1 on
// an error), by the rules of read_password_line.
template <typename Next>
Outcome take_line(Next next, Password& out)
{
    char* buf = out.buffer();
    std::size_t length = 0;
    bool ended = false;
    bool cr_taken = false;
    for (;;) {
        char c = 0;
        const long n = next(c);
        if (n < 0) {
            out.clear();
            return Outcome::PasswordUnreadable;
        }
        if (n == 0 || c == '\n') {
            ended = n != 0;
            break;
        }
        if (length == Password::CAPACITY) {
            // A full line may still end in CR LF, which is not part of it.
            char after = 0;
            const bool line_end = c == '\r' && next(after) == 1 && after == '\n';
            secure_wipe(&c, sizeof c);
            if (line_end) {
                ended = true;
                cr_taken = true; // the CR of the line end, which was not stored
                break;
            }
            secure_wipe(&after, sizeof after);
            out.clear();
            return Outcome::PasswordTooLong;
        }
        buf[length++] = c;
        secure_wipe(&c, sizeof c);
    }
    if (!ended && length == 0) {
        out.clear();
        return Outcome::PasswordNoLine;
    }
    if (ended && !cr_taken && length > 0 && buf[length - 1] == '\r') {
        --length;
    }
    out.set_size(length);
    if (out.has_nul()) {
        out.clear();
        return Outcome::PasswordHasNul;
    }
    return Outcome::Success;
}

} // namespace

Outcome read_password_line(int fd, Password& out)
{
    return take_line([fd](char& c) { return read_descriptor(fd, &c, 1); }, out);
}

Outcome password_line_of_text(const char* text, Password& out)
{
    return take_line(
        [&text](char& c) {
            if (*text == '\0') {
                return 0L;
            }
            c = *text++;
            return 1L;
        },
        out);
}

void announce_typed_input()
{
    if (!terminal_open()) {
        return;
    }
    terminal_write("Sealwright: reading the data to seal from the terminal; ");
    terminal_write(end_of_input_keys());
    terminal_write(" ends it.\n");
    terminal_close();
}
