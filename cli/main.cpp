// The program entry: checks the command line, opens the file, keys the
// manager from the password argument or the terminal, and runs one command
// flow. Every object that holds a secret lives inside run, so that main ends
// the process only once all of them are wiped. Every message and status
// comes from cli/fatal.cpp.
#include <cstdint>
#include <cstring>

#include "cli/commands.h"
#include "cli/fatal.h"
#include "cli/password.h"
#include "cli/system.h"
#include "crypto/wipe.h"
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

// Asks on the terminal and keys the manager; the typed password is wiped
// once the key exists.
Outcome key_from_terminal(CryptManager& manager, bool confirm)
{
    Password password;
    switch (prompt_password(password, confirm)) {
    case PromptResult::Ok:
        break;
    case PromptResult::NoTerminal:
        return Outcome::NoTerminal;
    case PromptResult::Mismatch:
        return Outcome::PasswordMismatch;
    case PromptResult::NoPassword:
        return Outcome::NoPassword;
    case PromptResult::HasNul:
        return Outcome::PasswordHasNul;
    }
    manager.Init(password.c_str());
    return Outcome::Success;
}

struct RunEnd {
    Outcome outcome;
    const char* path = nullptr; // for an outcome that names one
};

RunEnd run(int argc, char** argv)
{
    if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        return {Outcome::Help};
    }
    if (argc != WITH_PASSWORD && argc != WITHOUT_PASSWORD) {
        return {Outcome::Usage};
    }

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
        return {Outcome::Usage};
    }
    // The file first: a target that cannot be created, or a container that
    // cannot be read, ends the run before standard input is read or a
    // password asked for.
    CryptFile target;
    ContainerSource source;
    const Outcome opened = store_outcome(enc ? CryptManager::OpenTarget(target, path)
                                             : CryptManager::OpenContainer(source, path));
    if (opened != Outcome::Success) {
        return {opened, path};
    }
    if (argc == WITHOUT_PASSWORD) {
        const Outcome keyed = key_from_terminal(manager, enc);
        if (keyed != Outcome::Success) {
            return {keyed};
        }
    }
    return {enc ? run_enc(manager, target) : run_dec(manager, source)};
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
    const RunEnd end = run(argc, argv);
    secure_wipe_stack(); // what the run's deeper calls left behind
    return finish(end.outcome, end.path);
}
