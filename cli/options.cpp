#include "cli/options.h"

#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {

// The value of --name VALUE or --name=VALUE at argv[i], moving i past it;
// null when the option is not this one or has no value.
const char* value_of(const char* name, int argc, char** argv, int& i, bool& matched)
{
    const std::size_t n = std::strlen(name);
    const char* arg = argv[i];
    // The character after the name must end the word or be "=", so a longer word that merely
    // starts with the name does not match.
    matched = std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
    if (!matched) {
        return nullptr;
    }
    // "--memory=" gives an empty string, not null, so it counts as having a value; whether that is
    // acceptable is left to the caller.
    if (arg[n] == '=') {
        return arg + n + 1;
    }
    if (i + 1 >= argc) {
        return nullptr;
    }
    // The next word is taken whatever it looks like, even with a leading "-". i now stands on the
    // value, and the caller's loop increment steps past it.
    return argv[++i];
}

// A descriptor number: decimal digits only, within an int.
bool parse_descriptor(const char* text, int& fd)
{
    // Nine digits give at most 999999999, which fits a 32-bit int, so the atoi below cannot
    // overflow.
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

// Every option, as it is spelled.
constexpr const char* OPTIONS[] = {"--password-file",     "--password-fd",     "--password-env",
                                   "--new-password-file", "--new-password-fd", "--new-password-env",
                                   "--force",             "--progress",        "--no-progress",
                                   "--memory",            "--help",            "-h",
                                   "--version",           "--output",          "-o",
                                   "--input",             "-i"};
// The password sources, which take a value, in this order: the password's,
// then rekey's new password's.
constexpr const char* VALUED[] = {"--password-file",     "--password-fd",     "--password-env",
                                  "--new-password-file", "--new-password-fd", "--new-password-env"};
constexpr const char* MEMORY = "--memory";
constexpr const char* OUTPUT = "--output";
constexpr const char* INPUT = "--input";

// Records the problem and hands back the outcome, so that a caller can end parsing in one return
// statement. word may be null when no word is to blame.
Outcome usage(Options& options, UsageProblem problem, const char* word)
{
    options.action = Options::Action::Usage;
    options.problem = problem;
    options.problem_word = word;
    return Outcome::Usage;
}

} // namespace

std::span<const char* const> option_spellings()
{
    return OPTIONS;
}

bool parse_size(const char* text, std::uint64_t& bytes)
{
    std::uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    if (p == text) {
        return false;
    }
    unsigned shift = 0;
    switch (*p) {
    case '\0':
        break;
    case 'K':
    case 'k':
        shift = 10;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'G':
    case 'g':
        shift = 30;
        break;
    default:
        return false;
    }
    // One letter, or the letter and "iB": 64M and 64MiB are the same; 64MB,
    // which some tools take for powers of 1000, is refused.
    if (*p != '\0' && p[1] != '\0' && std::strcmp(p + 1, "iB") != 0 && std::strcmp(p + 1, "ib") != 0) {
        return false;
    }
    if (shift > 0 && value > (UINT64_MAX >> shift)) {
        return false;
    }
    bytes = value << shift;
    return true;
}

bool looks_like_option(const char* word)
{
    for (const char* option : OPTIONS) {
        if (std::strcmp(word, option) == 0) {
            return true;
        }
    }
    for (const char* option : VALUED) {
        const std::size_t n = std::strlen(option);
        if (std::strncmp(word, option, n) == 0 && word[n] == '=') {
            return true;
        }
    }
    for (const char* option : {MEMORY, OUTPUT, INPUT}) {
        const std::size_t n = std::strlen(option);
        if (std::strncmp(word, option, n) == 0 && word[n] == '=') {
            return true;
        }
    }
    return false;
}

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
    // Options stand anywhere after the program's name, until "--" (which,
    // as the last word, is a word: the password "--" of `enc FILE --`).
    // Before the command word every word that begins with "-" is one ("-"
    // alone is no option, and after the command word names a stream); after
    // it, a word is an option only where it is spelled as one of this
    // program's, so that a password such as "-x" stays a password.
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        if (!ended && std::strcmp(argv[i], "--") == 0 && i + 1 < argc) {
            ended = true;
            options.options_end = i;
            continue;
        }
        const bool option_like = argv[i][0] == '-' && argv[i][1] != '\0';
        if (ended || !option_like || (!options.positional.empty() && !looks_like_option(argv[i]))) {
            if (!options.positional.Add(i)) {
                return usage(options, UsageProblem::TooManyWords, argv[i]);
            }
            continue;
        }
        const char* option = argv[i];
        bool matched = false;
        // The password sources: one at most, each with its value.
        const char* source = nullptr;
        const char* value = nullptr;
        for (const char* name : VALUED) {
            value = value_of(name, argc, argv, i, matched);
            if (matched) {
                source = name;
                break;
            }
        }
        if (source != nullptr) {
            if (value == nullptr) {
                return usage(options, UsageProblem::MissingValue, option);
            }
            const bool renewed = source == VALUED[3] || source == VALUED[4] || source == VALUED[5];
            if (renewed ? options.HasNewSource() : options.HasSource()) {
                return usage(options, UsageProblem::TwoSources, option);
            }
            const char*& file = renewed ? options.new_password_file : options.password_file;
            const char*& env = renewed ? options.new_password_env : options.password_env;
            int& fd = renewed ? options.new_password_fd : options.password_fd;
            if (source == VALUED[0] || source == VALUED[3]) {
                file = value;
            } else if (source == VALUED[2] || source == VALUED[5]) {
                env = value;
            } else if (!parse_descriptor(value, fd)) {
                fd = -1;
                return usage(options, renewed ? UsageProblem::BadNewDescriptor : UsageProblem::BadDescriptor, value);
            }
            continue;
        }
        const char* size = value_of(MEMORY, argc, argv, i, matched);
        if (matched) {
            if (size == nullptr) {
                return usage(options, UsageProblem::MissingValue, option);
            }
            if (!parse_size(size, options.memory)) {
                return usage(options, UsageProblem::BadMemory, size);
            }
            options.memory_given = true;
            continue;
        }
        // The files, each with a short spelling too: --output FILE, -o FILE.
        bool named = false;
        for (const auto& [name, letter, file] : {std::tuple{OUTPUT, "-o", &options.output},
                                                 std::tuple{INPUT, "-i", &options.input}}) {
            const char* given = value_of(name, argc, argv, i, matched);
            if (!matched && std::strcmp(option, letter) == 0) {
                matched = true;
                given = i + 1 < argc ? argv[++i] : nullptr;
            }
            if (matched) {
                if (given == nullptr) {
                    return usage(options, UsageProblem::MissingValue, option);
                }
                *file = given;
                named = true;
                break;
            }
        }
        if (named) {
            continue;
        }
        if (std::strcmp(option, "--force") == 0) {
            options.force = true;
            continue;
        }
        if (std::strcmp(option, "--progress") == 0) {
            options.progress = ProgressMode::Asked;
            continue;
        }
        if (std::strcmp(option, "--no-progress") == 0) {
            options.progress = ProgressMode::Off;
            continue;
        }
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0 ||
            std::strcmp(option, "--version") == 0) {
            return usage(options, UsageProblem::NotAlone, option);
        }
        return usage(options, UsageProblem::UnknownOption, option); // not an option of this program
    }
    if (options.positional.empty()) {
        return usage(options, UsageProblem::NoCommand, nullptr);
    }
    options.command_at = options.positional.front();
    options.action = Options::Action::Run;
    return Outcome::Success;
}

Outcome take_words(char** argv, bool each_file, Options& options)
{
    const std::size_t words = options.positional.size();
    if (words == 1) {
        return usage(options, UsageProblem::NoFile, argv[options.positional[0]]);
    }
    if (each_file) {
        return Outcome::Success; // every word after the command word is a file
    }
    const bool source = options.HasSource();
    if (words > 3 || (words == 3 && source)) {
        // One word too many that begins with "-" was most likely meant for
        // an option this program does not have.
        for (std::size_t k = 1; k < words; ++k) {
            const char* word = argv[options.positional[k]];
            const bool after_end = options.options_end != 0 && options.positional[k] > options.options_end;
            if (word[0] == '-' && word[1] != '\0' && !after_end) {
                return usage(options, UsageProblem::UnknownOption, word);
            }
        }
        return usage(options, source ? UsageProblem::SourceAndArgument : UsageProblem::TooManyWords,
                     argv[options.positional[source ? 2 : 3]]);
    }
    if (words == 3) {
        options.password_index = options.positional[2];
        options.password = argv[options.password_index];
    }
    return Outcome::Success;
}
