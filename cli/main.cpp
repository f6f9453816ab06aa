// The program entry: checks the command line, opens the file, keys the
// manager from the password argument or the terminal, and runs one command
// flow. Every message and status comes from cli/fatal.cpp.
#include <cstdint>
#include <cstring>

#include "cli/commands.h"
#include "cli/fatal.h"
#include "cli/password.h"
#include "cli/stdio.h"
#include "cli/usage.h"
#include "store/crypt_manager.h"

namespace {

// The program name, the command word, the file, and the password if given.
constexpr int WITH_PASSWORD = 4;
constexpr int WITHOUT_PASSWORD = 3;

// Whole-string comparison in which only the ASCII letters match their other
// case; no locale is consulted.
bool equals_ignoring_ascii_case(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(*a);
        auto y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
        if (x == '\0') {
            return true;
        }
    }
}

int usage(Outcome outcome)
{
    print_usage();
    return outcome_status(outcome);
}

// Asks on the terminal and keys the manager; the typed password is wiped
// once the key exists.
void key_from_terminal(CryptManager& manager, bool confirm)
{
    Password password;
    switch (prompt_password(password, confirm)) {
    case PromptResult::Ok:
        break;
    case PromptResult::NoTerminal:
        fatal_outcome(Outcome::NoTerminal);
    case PromptResult::Mismatch:
        fatal_outcome(Outcome::PasswordMismatch);
    case PromptResult::NoPassword:
        fatal_outcome(Outcome::NoPassword);
    }
    manager.Init(password.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        return usage(Outcome::Help);
    }
    if (argc != WITH_PASSWORD && argc != WITHOUT_PASSWORD) {
        return usage(Outcome::Usage);
    }
    prepare_standard_streams();

    const char* word = argv[1];
    const char* path = argv[2];
    CryptManager manager;
    if (argc == WITH_PASSWORD) {
        // The key is the only copy kept; the argument's own bytes are
        // overwritten so the process list no longer shows them.
        manager.Init(argv[3]);
        hide_password_argument(argv[3]);
    }
    const bool enc = equals_ignoring_ascii_case(word, "enc");
    if (!enc && !equals_ignoring_ascii_case(word, "dec")) {
        return usage(Outcome::Usage);
    }
    // The file first: a target that cannot be created, or a container that
    // cannot be read, ends the run before standard input is read or a
    // password asked for.
    CryptFile target;
    ContainerSource source;
    if (enc) {
        CryptManager::OpenTarget(target, path);
    } else {
        CryptManager::OpenContainer(source, path);
    }
    if (argc == WITHOUT_PASSWORD) {
        key_from_terminal(manager, enc);
    }
    return enc ? run_enc(manager, target) : run_dec(manager, source);
}
