#include "cli/usage.h"

#include <cstdio>

void print_usage()
{
    std::fputs("Sealwright encrypts and decrypts files, created by Pelvane\n", stderr);
    std::fputs("     (https://sealwright.pelvane.example/)\n", stderr);
    std::fputs("Usage: Sealwright enc|dec <file> <password>", stderr);
}

void print_help()
{
    std::fputs("Sealwright seals data into a password-protected container file and opens it again.\n"
               "\n"
               "Usage: Sealwright [options] enc <file> [<password>]   seal standard input into <file>\n"
               "       Sealwright [options] dec <file> [<password>]   write the data of <file> to standard output\n"
               "\n"
               "<file> \"-\" is standard output for enc and standard input for dec (\"./-\" is a\n"
               "file named -). enc replaces a file only when it is a container or empty.\n"
               "\n"
               "Options, before enc or dec:\n"
               "  --password-file PATH   the password is the first line of the file PATH\n"
               "  --password-fd N        the password is the first line read from descriptor N\n"
               "  --password-env NAME    the password is the environment variable NAME\n"
               "  --force                enc may replace a file that is not a container\n"
               "  --progress             a meter of the work on standard error\n"
               "  --no-progress          no meter, even on a terminal after a second\n"
               "  -h, --help             this help, alone\n"
               "  --version              the version, alone\n"
               "\n"
               "The password is the argument, the line of --password-file, --password-fd or\n"
               "--password-env, or, with none of these, typed on the terminal (twice for enc).\n"
               "An argument is seen by other users in the process list for a moment: prefer\n"
               "the others.\n"
               "\n"
               "Exit status:\n"
               "  0    success, or this help or the usage text asked for\n"
               "  2    a command line that is not understood\n"
               "  101  dec: the container cannot be opened or read, or is not a container\n"
               "  102  not enough memory, or more data than a container holds\n"
               "  103  dec: a wrong password or a damaged container\n"
               "  104  enc: no random bytes from the system\n"
               "  105  enc: the container cannot be created\n"
               "  106  enc: writing the container, or putting it in place, failed\n"
               "  107  enc: standard input cannot be read, or is too long\n"
               "  108  dec: writing standard output failed\n"
               "  109  no password: no terminal, a mismatch, or a source that cannot be read\n"
               "  110  enc: the file is not a container, and --force was not given\n"
               "\n"
               "More in Sealwright(1).\n",
               stdout);
    std::fflush(stdout);
}

void print_version()
{
    std::fputs("Sealwright " SEALWRIGHT_VERSION "\n", stdout);
    std::fflush(stdout);
}
