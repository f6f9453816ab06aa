// The password prompt and the Password that holds what was typed; the
// terminal itself is in terminal_posix.cpp and terminal_windows.cpp.
#include "cli/password.h"

#include <cstring>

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


PromptResult prompt_password(Password& out, bool confirm)
{
    if (!terminal_open()) {
        return PromptResult::NoTerminal;
    }
    PromptResult result = PromptResult::Ok;
    if (!terminal_read_hidden("Password: ", out)) {
        result = PromptResult::NoPassword;
    } else if (out.has_nul()) {
        result = PromptResult::HasNul;
    } else if (confirm) {
        Password again;
        if (!terminal_read_hidden("Repeat password: ", again)) {
            result = PromptResult::NoPassword;
        } else if (!out.equals(again)) {
            result = PromptResult::Mismatch;
        }
    }
    terminal_close();
    if (result != PromptResult::Ok) {
        out.clear();
    }
    return result;
}
