/*
 * Hands the arguments over as the bytes main received, and later wipes the password where it
 * stands.
 */
#include "cli/command_line.h"

#include <cstring>

#include "crypto/wipe.h"

char** program_arguments(int&, char** argv)
{
    return argv;
}

const char* password_argument_bytes(const char* argument, int, Password&)
{
    return argument; // the bytes as they came
}

void hide_password_argument(char* argument, int)
{
    secure_wipe(argument, std::strlen(argument));
}
