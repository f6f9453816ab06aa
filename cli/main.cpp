// The program entry: checks the command line, keys the manager and runs one
// command flow. Every message and status comes from cli/fatal.cpp.
#include <cstdint>
#include <cstring>

#include "cli/commands.h"
#include "cli/fatal.h"
#include "cli/stdio.h"
#include "cli/usage.h"
#include "store/crypt_manager.h"

namespace {

constexpr int ARGUMENT_COUNT = 4; // program, command word, file, password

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

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        return usage(Outcome::Help);
    }
    if (argc != ARGUMENT_COUNT) {
        return usage(Outcome::Usage);
    }
    use_binary_streams();

    const char* word = argv[1];
    const char* path = argv[2];
    CryptManager manager;
    manager.Init(argv[3]);
    if (equals_ignoring_ascii_case(word, "enc")) {
        return run_enc(manager, path);
    }
    if (equals_ignoring_ascii_case(word, "dec")) {
        return run_dec(manager, path);
    }
    return usage(Outcome::Usage);
}
