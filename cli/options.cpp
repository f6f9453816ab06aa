/*
 * Turns the argument vector into an Options record, or into a usage problem with the word it
 * concerns. A single loop consumes the options before the command word, then the remaining words
 * are counted and checked. The strings in the record are pointers into argv, not copies, so argv
 * must outlive it. The spelling tables serve both the loop and the check for misplaced options, so
 * a new option has to be entered in each place that applies.
 */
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
                                   "--version",           "--output",          "-o"};
// The password sources, which take a value, in this order: the password's,
// then rekey's new password's.
constexpr const char* VALUED[] = {"--password-file",     "--password-fd",     "--password-env",
                                  "--new-password-file", "--new-password-fd", "--new-password-env"};
constexpr const char* MEMORY = "--memory";
constexpr const char* OUTPUT = "--output";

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

// bytes is written only on success; on false it keeps its earlier value.
bool parse_size(const char* text, std::uint64_t& bytes)
{
    std::uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, so value never wraps. With value 1844674407370955161, a next
        // digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // No digit was read, as with an empty text or a bare "K".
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
    // Nothing may follow the suffix: "10K" passes, "10KB" does not. The first test keeps p[1] from
    // being read beyond the terminator.
    if (*p != '\0' && p[1] != '\0') {
        return false;
    }
    // Refuses a size whose high bits the shift would drop: with G the largest number is
    // 17179869183. "64K" passes and becomes 65536.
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
    // These two take a value as well but stay out of VALUED, whose entries parse_options treats as
    // password sources. Options without a value match only in their bare form, so "--force=x" is
    // not recognised here.
    for (const char* option : {MEMORY, OUTPUT}) {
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
    // No arguments at all shows the usage text with problem left at None, unlike the failures
    // below, which each name one.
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
    // Usage stands until every check has passed; Run is set only at the very end.
    options.action = Options::Action::Usage;
    int i = 1;
    // Every word before the command word that begins with "-" is an option
    // ("-" alone is no option, and after the command word names a stream).
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        // Kept before value_of can move i, so that a problem names the option and not its value.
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
            // source was copied from VALUED, so comparing pointers is enough to identify the
            // entry. These indexes depend on the table's order: the first three belong to the
            // password, the last three to the new one.
            const bool renewed = source == VALUED[3] || source == VALUED[4] || source == VALUED[5];
            // The two groups are checked apart, so one source of each kind may stand together.
            // Repeating the same option counts as a second source too.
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
        const char* output = value_of(OUTPUT, argc, argv, i, matched);
        // The short form takes its value only as the next word; "-o=FILE" matches nothing and ends
        // as an unknown option. If the output is named more than once, the last one wins.
        if (!matched && std::strcmp(option, "-o") == 0) {
            matched = true;
            output = i + 1 < argc ? argv[++i] : nullptr;
        }
        if (matched) {
            if (output == nullptr) {
                return usage(options, UsageProblem::MissingValue, option);
            }
            options.output = output;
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
        // Reached only when the word was not the sole argument, as in "--force --help".
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0 ||
            std::strcmp(option, "--version") == 0) {
            return usage(options, UsageProblem::NotAlone, option);
        }
        return usage(options, UsageProblem::UnknownOption, option); // not an option of this program
    }
    // The command word, the file, and the password unless a source is named.
    const int words = argc - i;
    if (words == 0) {
        return usage(options, UsageProblem::NoCommand, nullptr);
    }
    const bool source = options.HasSource();
    // Runs before the words are counted, so "enc file --force" is reported as a misplaced option
    // instead of taking "--force" as the password. A password such as "-secret" matches no
    // spelling and passes.
    for (int k = i + 1; k < argc; ++k) {
        if (looks_like_option(argv[k])) {
            return usage(options, UsageProblem::OptionAfterWord, argv[k]);
        }
    }
    if (words == 1) {
        return usage(options, UsageProblem::NoFile, argv[i]);
    }
    // The word reported is the first one too many: the third when a source already supplies the
    // password, otherwise the fourth.
    if (words > 3 || (words == 3 && source)) {
        return usage(options, source ? UsageProblem::SourceAndArgument : UsageProblem::TooManyWords,
                     argv[i + (source ? 2 : 3)]);
    }
    // At least two words are left here, so argv[word + 1] is always the file, which the caller
    // reads without checking.
    options.word = i;
    options.password = words == 3 ? argv[i + 2] : nullptr;
    options.action = Options::Action::Run;
    return Outcome::Success;
}
