#include "system/places.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string temporary_directory()
{
    const char* named = std::getenv("TMPDIR");
    return named != nullptr ? std::string(named) : std::string();
}

std::string directory_beside(const char* path)
{
    const std::string p = path;
    const std::size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
    struct stat file {};
    struct stat directory {};
    const bool exists = stat(path, &file) == 0;
    if (exists ? !S_ISREG(file.st_mode) : errno != ENOENT) {
        return {}; // a pipe, a device, or what cannot be looked at
    }
    // A regular file reached through /dev/fd or /dev/stdout lies on another
    // file system than the directory that names it.
    if (stat(dir.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode) ||
        (exists && directory.st_dev != file.st_dev) ||
        faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return {};
    }
    return dir;
}

std::string system_temporary_directory()
{
    return P_tmpdir;
}
