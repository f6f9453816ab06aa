// CryptFile on POSIX systems: the new container is written to a hidden
// temporary file beside the target, which interrupts remove and Commit syncs
// and renames over it.
#include "store/crypt_file.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file that an interrupt must remove, while one exists. The
// string it points into belongs to the open CryptFile.
const char* volatile pending_temp = nullptr;

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[std::size(CLEANUP_SIGNALS)];
struct sigaction previous_xfsz;

extern "C" void remove_temp_and_reraise(int sig)
{
    const char* path = pending_temp;
    if (path != nullptr) {
        unlink(path);
    }
    // End the way the signal would have ended the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CLEANUP_SIGNALS) {
        sigaddset(&set, sig);
    }
    return set;
}

// Interrupts remove the temporary file; a file-size limit makes the write
// fail with an error instead of killing the process with the file in place.
void install_guard()
{
    struct sigaction action {};
    action.sa_handler = remove_temp_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
        sigaction(CLEANUP_SIGNALS[i], nullptr, &previous_actions[i]);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (previous_actions[i].sa_handler != SIG_IGN) {
            sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_xfsz);
}

void remove_guard()
{
    pending_temp = nullptr;
    for (std::size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
        sigaction(CLEANUP_SIGNALS[i], &previous_actions[i], nullptr);
    }
    sigaction(SIGXFSZ, &previous_xfsz, nullptr);
}

// The directory part of path with its final slash, or "" for a bare name.
std::string directory_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links to the path of the file they finally name, which
// need not exist yet. A loop is left for the later open to report.
std::string resolve_links(std::string path)
{
    constexpr int MAX_HOPS = 40;
    for (int hop = 0; hop < MAX_HOPS; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) {
            return path;
        }
        link.resize(static_cast<std::size_t>(n));
        path = (!link.empty() && link[0] == '/') ? link : directory_of(path) + link;
    }
    return path;
}

void sync_directory(const std::string& file_path)
{
    const std::string dir = directory_of(file_path);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd); // best effort: some file systems refuse to sync a directory
        close(fd);
    }
}

mode_t creation_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

} // namespace

int CryptFile::OpenForWriting(const char* path)
{
    target = resolve_links(path);
    struct stat st {};
    mode_t mode = creation_mode();
    bool existing = false;
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // Devices and FIFOs are written where they are; a directory fails here.
            handle = std::fopen(target.c_str(), "wb+");
            return handle != nullptr ? 1 : 0;
        }
        if (access(target.c_str(), W_OK) != 0) {
            return 0;
        }
        mode = static_cast<mode_t>(st.st_mode & 07777);
        existing = true;
    } else if (errno != ENOENT) {
        return 0;
    }

    // The temporary name is hidden, in the target's own directory so that the
    // final rename cannot cross file systems.
    const auto slash = target.rfind('/');
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::size_t MAX_BASE_IN_TEMP = 200;
    std::string name = directory_of(target) + "." + base.substr(0, MAX_BASE_IN_TEMP) + ".XXXXXX";

    // No interrupt may fall between creating the file and recording its name.
    const sigset_t set = cleanup_set();
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &set, &old_mask);
    install_guard();
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        temp = std::move(name);
        pending_temp = temp.c_str();
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (fd < 0) {
        remove_guard();
        return 0;
    }

    if (existing && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // Keep the owner where the user may; otherwise the file becomes the user's.
        (void)fchown(fd, st.st_uid, st.st_gid);
    }
    handle = fchmod(fd, mode) == 0 ? fdopen(fd, "wb+") : nullptr;
    if (handle == nullptr) {
        close(fd);
        Close();
        return 0;
    }
    return 1;
}

int CryptFile::Commit()
{
    if (handle == nullptr) {
        return 0;
    }
    bool ok = std::fflush(handle) == 0 && std::ferror(handle) == 0;
    if (ok && !temp.empty()) {
        ok = fsync(fileno(handle)) == 0;
    }
    ok = std::fclose(handle) == 0 && ok;
    handle = nullptr;
    if (temp.empty()) {
        return ok ? 1 : 0;
    }
    if (ok) {
        ok = std::rename(temp.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        Close();
        return 0;
    }
    remove_guard();
    temp.clear();
    sync_directory(target);
    return 1;
}

void CryptFile::Close()
{
    if (handle != nullptr) {
        std::fclose(handle);
        handle = nullptr;
    }
    if (!temp.empty()) {
        unlink(temp.c_str());
        remove_guard();
        temp.clear();
    }
}
