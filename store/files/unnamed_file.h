// A new file that no other process can reach by name: on Linux one without
// a name (O_TMPFILE); where the file system cannot make one, a fresh hidden
// name, made and handed to the caller with the terminating signals held, so
// that nothing can end the process between its making and what the caller
// does with the name.
#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

// Opens a new file for reading and writing in directory dir ("" for the
// current one) with mode; the descriptor, or -1 with errno set. Where it has
// to be named, the name is pattern with its trailing XXXXXX replaced, and
// named(fd, name) runs while the signals are held; it answers false when the
// file cannot be kept, and the descriptor is then closed and -1 returned.
int create_unnamed(const std::string& dir, std::string pattern, mode_t mode,
                   const std::function<bool(int fd, std::string& name)>& named);
