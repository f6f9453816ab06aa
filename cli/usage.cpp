// The banner and usage text, the help, the version, and the line that says
// what was wrong with a command line that is not understood.
#include "cli/usage.h"

#include <cstdio>
#include <string>

#include "cli/statuses.h"

namespace {

// What a person at a terminal is told about a command line that is not
// understood; %s is the word it concerns, %c the command words ("a, b or c").
struct ProblemText {
    UsageProblem problem;
    const char* text;
};
constexpr ProblemText PROBLEMS[] = {
    {UsageProblem::NoCommand, "no command word: %c comes after the options"},
    {UsageProblem::UnknownWord, "\"%s\" is not a command: %c"},
    {UsageProblem::NoFile, "%s needs a file"},
    {UsageProblem::TooManyWords, "too many words after the command word (a password with spaces needs quotes)"},
    {UsageProblem::SourceAndArgument, "a password argument as well as a password source; give one"},
    {UsageProblem::UnknownOption, "unknown option %s"},
    {UsageProblem::MissingValue, "%s needs a value"},
    {UsageProblem::TwoSources, "%s is a second password source; give one"},
    {UsageProblem::BadDescriptor, "--password-fd takes a descriptor number, not \"%s\""},
    {UsageProblem::BadNewDescriptor, "--new-password-fd takes a descriptor number, not \"%s\""},
    {UsageProblem::NotAlone, "%s stands alone on the command line"},
    {UsageProblem::BadMemory, "--memory takes a size in bytes, or with K, M or G (or KiB, MiB, GiB: powers of 1024) "
                              "such as 512M or 2GiB, not \"%s\""},
    {UsageProblem::OutputNotTaken, "--output is for dec, which writes a container's data; %s takes none"},
    {UsageProblem::NewPasswordNotTaken, "%s gives rekey's new password; enc and dec take --password-file, --password-fd "
                                      "or --password-env"},
    {UsageProblem::PasswordWordNotTaken, "rekey takes no password argument: it asks on the terminal, or give "
                                  "--password-file and --new-password-file (or -fd, -env)"},
    {UsageProblem::StreamNotTaken, "rekey replaces a file: give the container's name, not -"},
    {UsageProblem::ContainerToTerminal,
     "enc - would write the container onto the terminal; redirect standard output to a file or a pipe"},
    {UsageProblem::OutputIsContainer, "--output names the container itself; give another file"},
    {UsageProblem::InputNotTaken, "--input is for enc, which seals the file's data; %s reads the container it names"},
    {UsageProblem::InputIsTarget, "--input names the container enc writes; give the container a name of its own"},
    {UsageProblem::StdinIsTarget, "standard input is the container enc writes; give the container a name of its own"},
    {UsageProblem::PasswordNotTaken, "%s reads no password; give none"},
    {UsageProblem::OutputNeeded, "%s writes only into a file of its own: give --output FILE (-o FILE)"},
    {UsageProblem::OutputNotAFile, "%s writes only into a regular file, never a terminal, a pipe or a device"},
    {UsageProblem::OutputUnknown, "cannot tell whether --output names the container itself, and it holds data; give "
                                  "another file"},
};

// The command words, as a message lists them: "a, b or c".
std::string command_words(std::span<const Command> commands)
{
    std::string words;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) {
            words += i + 1 == commands.size() ? " or " : ", ";
        }
        words += commands[i].word;
    }
    return words;
}

} // namespace

std::string problem_line(UsageProblem problem, const char* word, std::span<const Command> commands)
{
    for (const auto& p : PROBLEMS) {
        if (p.problem != problem) {
            continue;
        }
        std::string w = word != nullptr ? word : "";
        if (problem == UsageProblem::UnknownOption) {
            w = w.substr(0, w.find('='));
        }
        std::string line = "Sealwright: ";
        for (const char* t = p.text; *t != '\0'; ++t) {
            if (t[0] == '%' && t[1] == 's') {
                line += w;
                ++t;
            } else if (t[0] == '%' && t[1] == 'c') {
                line += command_words(commands);
                ++t;
            } else {
                line += *t;
            }
        }
        return line + "; see Sealwright --help\n";
    }
    return {};
}


void print_usage()
{
    std::fputs("Sealwright encrypts and decrypts files, created by Pelvane\n", stderr);
    std::fputs("     (https://sealwright.pelvane.example/)\n", stderr);
    // With no line end here, whatever goes to standard error next continues this line.
    std::fputs("Usage: Sealwright enc|dec <file> <password>", stderr);
}

void print_help()
{
    std::fputs("Sealwright seals data into a password-protected container file and opens it again.\n"
               "\n"
               "Usage: Sealwright [options] enc <file> [<password>]   seal standard input (or -i's file) into <file>\n"
               "       Sealwright [options] dec <file> [<password>]   write the data of <file> to standard output\n"
               "       Sealwright [options] rekey <file>              give <file> a new password, in place\n"
               "       Sealwright [options] check <file>...           verify each <file>, writing no data\n"
               "       Sealwright [options] info <file>...            what each <file> is, from its header\n"
               "       Sealwright [options] salvage <file> -o <out>   the unverified data of a damaged <file>\n"
               "\n"
               "<file> \"-\" is standard output for enc and standard input for dec, check and\n"
               "info (\"./-\" is a file named -). enc replaces a file only when it is a container\n"
               "or empty. check and info write a line for each file, \"<file>: OK\" (info: what\n"
               "the container holds) or what went wrong, and end with the status of the first\n"
               "that failed. info needs no password.\n"
               "\n"
               "Options, before or after the command word (\"--\" ends them; a password\n"
               "spelled like an option goes after it):\n"
               "  --password-file PATH   the password is the first line of the file PATH\n"
               "  --password-fd N        the password is the first line read from descriptor N\n"
               "  --password-env NAME    the password is the environment variable NAME\n"
               "  --new-password-file PATH, --new-password-fd N, --new-password-env NAME\n"
               "                         rekey's new password, by the same rules\n"
               "  -i, --input FILE       enc seals the data of FILE instead of standard input\n"
               "  -o, --output FILE      dec writes the data into FILE, put in place only once\n"
               "                         all of it is verified; FILE holding data is replaced\n"
               "                         only with --force\n"
               "  --force                enc may replace a file that is not a container, and\n"
               "                         dec --output a file that holds data\n"
               "  --progress             a meter of the work on standard error\n"
               "  --no-progress          no meter, even on a terminal after a second\n"
               "  --memory SIZE          hold at most SIZE of data in memory (K, M, G or KiB,\n"
               "                         MiB, GiB; the default is a quarter of the machine's,\n"
               "                         64M to 1G); beyond it a stream waits in a temporary\n"
               "                         file\n"
               "  -h, --help             this help, alone\n"
               "  --version              the version, alone\n"
               "\n"
               "The password is the argument, the line of --password-file, --password-fd or\n"
               "--password-env, or, with none of these, typed on the terminal (twice for enc).\n"
               "An argument is seen by other users in the process list for a moment: prefer\n"
               "the others.\n"
               "\n"
               "Exit status:\n",
               stdout);
    for (const StatusText& s : status_table()) {
        std::printf("  %-5d%s\n", static_cast<int>(s.status), s.summary);
    }
    std::fputs("\n"
               "More in Sealwright(1).\n",
               stdout);
    std::fflush(stdout);
}

void print_version()
{
    // SEALWRIGHT_VERSION has to be a string literal, because the compiler joins it to its
    // neighbours.
    std::fputs("Sealwright " SEALWRIGHT_VERSION "\n", stdout);
    std::fflush(stdout);
}
