// What makes a replaced file the same file to its users: its owner, group,
// mode and extended attributes (ACLs among them), carried over to the file
// that replaces it.
#pragma once

#include <sys/stat.h>

#include <string>

// Gives the open file staging the owner, group, mode and extended attributes
// that the file at target had (old is its stat); false when any of them
// cannot be kept.
bool keep_attributes(int staging, const std::string& target, const struct stat& old);
