#include "cli/usage.h"

#include <cstdio>

void print_usage()
{
    std::fputs("Sealwright encrypts and decrypts files, created by Pelvane\n", stderr);
    std::fputs("     (https://sealwright.pelvane.example/)\n", stderr);
    std::fputs("Usage: Sealwright enc|dec <file> <password>", stderr);
}
