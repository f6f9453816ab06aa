#include "cli/command_line.h"

#include <cstring>

#include "crypto/wipe.h"

bool password_argument_exact(const char*, int)
{
    return true; // the bytes as they came
}

void hide_password_argument(char* argument, int)
{
    secure_wipe(argument, std::strlen(argument));
}
