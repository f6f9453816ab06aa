/*
 * Turns a password typed at the terminal or read from a named source into the manager's key. Both
 * functions fill a local Password and call Init only after Success; any other outcome is returned
 * with the manager left as it was.
 */
#include "cli/keying.h"

#include <cerrno>
#include <string>

#include "cli/password.h"
#include "cli/process_io.h"
#include "crypto/wipe.h"

Outcome key_from_terminal(CryptManager& manager, bool confirm, const char* prompt, const char* repeat)
{
    Password password;
    const Outcome asked = prompt_password(password, confirm, prompt, repeat);
    if (asked != Outcome::Success) {
        return asked;
    }
    manager.Init(password.c_str());
    return Outcome::Success;
}

Outcome key_from_source(CryptManager& manager, const Options& options, const char*& named, int& error)
{
    // The source as a message names it: the path, "descriptor N", or
    // "environment variable NAME".
    static std::string source_name;
    Password password;
    // Stands when take_environment_value returns false; error is then left as the caller set it.
    Outcome line = Outcome::PasswordUnreadable;
    if (options.password_env != nullptr) {
        // named points into this static string, so it stays valid after the return, until a later
        // call rewrites it.
        source_name = std::string("environment variable ") + options.password_env;
        named = source_name.c_str();
        std::string value;
        bool exact = true;
        if (take_environment_value(options.password_env, value, exact)) {
            if (!exact) {
                return Outcome::PasswordNotInCodePage;
            }
            line = password_line_of_text(value.c_str(), password);
            secure_wipe(value.data(), value.size());
        }
    } else {
        int fd = options.password_fd;
        if (options.password_file != nullptr) {
            named = options.password_file;
            fd = open_for_reading(options.password_file);
            if (fd < 0) {
                error = errno;
            }
        } else {
            source_name = "descriptor " + std::to_string(fd);
            named = source_name.c_str();
        }
        line = fd >= 0 ? read_password_line(fd, password) : Outcome::PasswordUnreadable;
        // errno is copied before close_descriptor can change it; the test of fd keeps the reason
        // saved from a failed open.
        if (fd >= 0 && line == Outcome::PasswordUnreadable) {
            error = errno;
        }
        // Only a descriptor opened here is closed; one given by number is left open.
        if (options.password_file != nullptr && fd >= 0) {
            close_descriptor(fd);
        }
    }
    if (line == Outcome::PasswordHasNul) {
        named = nullptr; // the message names no source
    }
    if (line != Outcome::Success) {
        return line;
    }
    manager.Init(password.c_str());
    return Outcome::Success;
}
