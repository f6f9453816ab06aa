/*
 * Splits paths as plain text at the last slash, so that directory and base join back to the same
 * path, and builds the rest on that split. Link following rewrites the path hop by hop, while the
 * hidden names stay in the target's own directory.
 */
#include "store/files/file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "system/os_random.h"

std::string directory_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path)
{
    return path.substr(directory_of(path).size());
}

std::string resolve_links(std::string path)
{
    constexpr int MAX_HOPS = 40;
    for (int hop = 0; hop < MAX_HOPS; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        // Some links, as under /proc, report size 0, so 4096 bytes stand in.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) {
            return path;
        }
        link.resize(static_cast<std::size_t>(n));
        // A relative link counts from the link's own directory: "/a/b" holding "c" leads to
        // "/a/c".
        path = (!link.empty() && link[0] == '/') ? link : directory_of(path) + link;
    }
    return path;
}

std::string hidden_prefix(const std::string& target)
{
    // A cut base plus two dots and eight digits makes at most 210 bytes.
    constexpr std::size_t MAX_BASE_IN_TEMP = 200;
    return directory_of(target) + "." + base_of(target).substr(0, MAX_BASE_IN_TEMP) + ".";
}

std::string hidden_name(const std::string& target)
{
    std::uint8_t tag[4] = {};
    os_random_bytes(tag, sizeof tag);
    static const char digits[] = "0123456789abcdef";
    std::string name = hidden_prefix(target);
    for (std::uint8_t b : tag) {
        name += digits[b >> 4];
        name += digits[b & 0xF];
    }
    return name;
}
