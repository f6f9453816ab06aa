// Keying the manager from where the password comes, other than the command
// line: the terminal's prompt, or the first line of a password file, a
// descriptor or an environment variable. Whatever held the password is
// wiped once the key exists.
#pragma once

#include "cli/options.h"
#include "cli/outcome.h"
#include "store/crypt_manager.h"

// Asks on the terminal (twice with confirm) and keys the manager; prompt
// and repeat are what the terminal shows.
Outcome key_from_terminal(CryptManager& manager, bool confirm, const char* prompt = "Password: ",
                          const char* repeat = "Repeat password: ");

// Keys the manager from the source the options name; named receives the
// source as a message names it (the path, "descriptor N", "environment
// variable NAME"), or null where the message names none, and error the
// system's reason when the source cannot be read (an errno value, 0 for none).
Outcome key_from_source(CryptManager& manager, const Options& options, const char*& named, int& error);
