#include "store/files/file_identity.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Copies the extended attributes of the file at path to the open file; false
// when any of them cannot be read or set.
bool copy_extended_attributes(const std::string& path, int to)
{
    ssize_t n = listxattr(path.c_str(), nullptr, 0);
    if (n < 0) {
        return errno == ENOTSUP; // the file system keeps none
    }
    std::vector<char> names(static_cast<std::size_t>(n));
    n = n > 0 ? listxattr(path.c_str(), names.data(), names.size()) : 0;
    if (n < 0) {
        return false;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
        const char* name = names.data() + at;
        at += std::char_traits<char>::length(name) + 1;
        const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
        if (got < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool keep_attributes(int staging, const std::string& target, const struct stat& old)
{
    struct stat now {};
    if (fstat(staging, &now) != 0) {
        return false;
    }
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(staging, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    // After the owner: a change of owner clears the set-id bits.
    return fchmod(staging, old.st_mode & 07777) == 0 && copy_extended_attributes(target, staging);
}

FileState file_state(const struct stat& st)
{
    constexpr std::int64_t NS = 1000000000;
    FileState state;
    state.exists = true;
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.file = static_cast<std::uint64_t>(st.st_ino);
    state.size = static_cast<std::int64_t>(st.st_size);
    state.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec;
    return state;
}
