#include "cli/usage.h"

#include "cli/statuses.h"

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
               "Usage: Sealwright [options] enc <file> [<password>]   seal standard input (or -i's file) into <file>\n"
               "       Sealwright [options] dec <file> [<password>]   write the data of <file> to standard output\n"
               "       Sealwright [options] rekey <file>              give <file> a new password, in place\n"
               "       Sealwright [options] check <file>...           verify each <file>, writing no data\n"
               "       Sealwright [options] info <file>...            what each <file> is, from its header\n"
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
    std::fputs("Sealwright " SEALWRIGHT_VERSION "\n", stdout);
    std::fflush(stdout);
}
