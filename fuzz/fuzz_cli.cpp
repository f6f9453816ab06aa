// The text that comes from outside the container: the command line, and the
// password line of a file or a descriptor. Every input must end in a defined
// outcome, the parse must point only at words it was given, and the line
// must be exactly the input's first line (the sanitizers watch the reads).
//
// First byte even: the rest is a command line, its words split at NUL bytes.
// First byte odd: the rest is what a password file holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "cli/options.h"
#include "cli/password.h"

namespace {

void fuzz_options(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<std::string> words = {"Sealwright"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 16; ++i) {
        if (bytes[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(bytes[i]);
        }
    }
    if (words.size() < 16) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    Options options;
    Outcome outcome = parse_options(argc, argv.data(), options);
    if (options.action == Options::Action::Run) {
        outcome = take_words(argv.data(), size % 2 != 0, options); // files only, as for check, or not
        if (outcome != Outcome::Success) {
            options.action = Options::Action::Usage;
        }
    }
    switch (options.action) {
    case Options::Action::Run: {
        // The words stand within argv, in order, the command word first; a
        // password argument is the third of them, and never with a source;
        // one source at most.
        const auto& at = options.positional;
        bool ordered = !at.empty() && at.front() == options.command_at && at.front() >= 1 && at.back() < argc;
        for (std::size_t k = 1; k < at.size(); ++k) {
            ordered = ordered && at[k - 1] < at[k];
        }
        if (outcome != Outcome::Success || !ordered || at.size() < 2 ||
            (options.password != nullptr &&
             (at.size() != 3 || options.password_index != at[2] ||
              options.password != argv[static_cast<std::size_t>(options.password_index)] || options.HasSource())) ||
            (options.password_file != nullptr) + (options.password_fd >= 0) + (options.password_env != nullptr) > 1) {
            std::abort();
        }
        break;
    }
    case Options::Action::Usage:
        // A usage error says what was wrong, except for no words at all.
        if ((outcome != Outcome::Usage && outcome != Outcome::Help) ||
            ((outcome == Outcome::Usage) != (options.problem != UsageProblem::None))) {
            std::abort();
        }
        break;
    case Options::Action::Help:
    case Options::Action::Version:
        if (argc != 2) {
            std::abort();
        }
        break;
    }
}

void fuzz_password_line(const std::uint8_t* bytes, std::size_t size)
{
    static const int fd = memfd_create("sealwright-fuzz-line", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size)) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    // What the line must be: the bytes up to the first LF, less a CR before it.
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(bytes, '\n', size));
    std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - bytes) : size;
    if (lf != nullptr && n > 0 && bytes[n - 1] == '\r') {
        --n;
    }
    // Too long when the line, without its line end, does not fit.
    const bool line_end_too_far = n > Password::CAPACITY;
    Password password;
    const Outcome result = read_password_line(fd, password);
    switch (result) {
    case Outcome::Success:
        if (line_end_too_far || password.size() != n || std::memcmp(password.c_str(), bytes, n) != 0 ||
            std::memchr(bytes, 0, n) != nullptr) {
            std::abort();
        }
        break;
    case Outcome::PasswordNoLine:
        if (size != 0) {
            std::abort();
        }
        break;
    case Outcome::PasswordTooLong:
        if (!line_end_too_far) {
            std::abort();
        }
        break;
    case Outcome::PasswordHasNul:
        if (line_end_too_far || std::memchr(bytes, 0, n) == nullptr) {
            std::abort();
        }
        break;
    default:
        std::abort(); // a file in memory can always be read, and nothing else is answered
    }
    // Nothing past the line was taken.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (result == Outcome::Success && lf != nullptr && at != static_cast<off_t>(lf - bytes) + 1) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (bytes[0] % 2 == 0) {
        fuzz_options(bytes + 1, size - 1);
    } else {
        fuzz_password_line(bytes + 1, size - 1);
    }
    return 0;
}
