// Where temporary files may go.
#pragma once

#include <string>

// Where temporary files go when the user names a place: TMPDIR on POSIX,
// the system's temporary directory on Windows; "" when none is named.
std::string temporary_directory();
// The directory of path when a temporary file can go beside it: path is a
// regular file, or names none yet, in a directory of files on the same file
// system that this process may write (not /dev, not /dev/fd); "" otherwise.
std::string directory_beside(const char* path);
// The system's own place for temporary files.
std::string system_temporary_directory();
