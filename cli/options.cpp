#include "cli/options.h"

#include <cstdlib>
#include <cstring>

namespace {

// The value of --name VALUE or --name=VALUE at argv[i], moving i past it;
// null when the option is not this one or has no value.
const char* value_of(const char* name, int argc, char** argv, int& i, bool& matched)
{
    const std::size_t n = std::strlen(name);
    const char* arg = argv[i];
    matched = std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
    if (!matched) {
        return nullptr;
    }
    if (arg[n] == '=') {
        return arg + n + 1;
    }
    if (i + 1 >= argc) {
        return nullptr;
    }
    return argv[++i];
}

// A descriptor number: decimal digits only, within an int.
bool parse_descriptor(const char* text, int& fd)
{
    if (*text == '\0' || std::strlen(text) > 9) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    fd = std::atoi(text);
    return true;
}

} // namespace

Outcome parse_options(int argc, char** argv, Options& options)
{
    options = {};
    if (argc == 1) {
        options.action = Options::Action::Usage;
        return Outcome::Help;
    }
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        options.action = Options::Action::Help;
        return Outcome::Success;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        options.action = Options::Action::Version;
        return Outcome::Success;
    }
    options.action = Options::Action::Usage;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        bool matched = false;
        if (const char* path = value_of("--password-file", argc, argv, i, matched); matched) {
            if (path == nullptr || options.password_file != nullptr || options.password_fd >= 0) {
                return Outcome::Usage;
            }
            options.password_file = path;
            continue;
        }
        if (const char* fd = value_of("--password-fd", argc, argv, i, matched); matched) {
            if (fd == nullptr || options.password_file != nullptr || options.password_fd >= 0 ||
                !parse_descriptor(fd, options.password_fd)) {
                return Outcome::Usage;
            }
            continue;
        }
        if (std::strcmp(argv[i], "--progress") == 0) {
            options.progress = ProgressMode::Asked;
            continue;
        }
        if (std::strcmp(argv[i], "--no-progress") == 0) {
            options.progress = ProgressMode::Off;
            continue;
        }
        return Outcome::Usage; // not an option of this program
    }
    // The command word, the file, and the password unless a source is named.
    const int words = argc - i;
    const bool source = options.password_file != nullptr || options.password_fd >= 0;
    if (words != 2 && !(words == 3 && !source)) {
        return Outcome::Usage;
    }
    options.word = i;
    options.password = words == 3 ? argv[i + 2] : nullptr;
    options.action = Options::Action::Run;
    return Outcome::Success;
}
