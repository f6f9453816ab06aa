// What makes a replaced file the same file to its users: its owner, group,
// mode and extended attributes (ACLs among them), carried over to the file
// that replaces it; and what tells whether a file is still the one a run saw.
#pragma once

#include <sys/stat.h>

#include <string>

#include "store/files/crypt_file.h"

// Gives the open file staging the owner, group, mode and extended attributes
// that the file at target had (old is its stat); false when any of them
// cannot be kept.
bool keep_attributes(int staging, const std::string& target, const struct stat& old);

// What st says of a file's identity and its last changes.
FileState file_state(const struct stat& st);
