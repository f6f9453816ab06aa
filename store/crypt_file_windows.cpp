// CryptFile on Windows: the new container is written to a hidden temporary
// file beside the target that the system deletes when its handle closes,
// however the process ends. Commit flushes it, cancels the deletion and
// renames it over the target through the same handle.
#include "store/crypt_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>
#include <utility>
#include <vector>

#include "store/os_random.h"

namespace {

// The directory part of path with its final separator, or "" for a bare name.
std::string directory_of(const std::string& path)
{
    const auto sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::wstring widen(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

bool set_delete_on_close(HANDLE h, bool remove)
{
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Whether path names a device (NUL, CON, a serial port) rather than a file.
bool is_device(const char* path)
{
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}

HANDLE os_handle(std::FILE* f)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

} // namespace

int CryptFile::OpenForWriting(const char* path)
{
    target = path;
    if (is_device(path)) {
        handle = std::fopen(path, "wb+");
        return handle != nullptr ? 1 : 0;
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return 0;
    }

    std::uint8_t tag[8];
    if (os_random_bytes(tag, sizeof tag) == 0) {
        return 0;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = directory_of(target) + "." + target.substr(directory_of(target).size()) + ".";
    for (std::uint8_t b : tag) {
        name += digits[b >> 4];
        name += digits[b & 0xF];
    }
    name += ".tmp";

    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return 0;
    }
    if (!set_delete_on_close(h, true)) {
        CloseHandle(h);
        DeleteFileA(name.c_str());
        return 0;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    handle = fd >= 0 ? _fdopen(fd, "wb+") : nullptr;
    if (handle == nullptr) {
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(h);
        }
        return 0;
    }
    temp = std::move(name);
    return 1;
}

int CryptFile::Commit()
{
    if (handle == nullptr) {
        return 0;
    }
    bool ok = std::fflush(handle) == 0 && std::ferror(handle) == 0;
    if (temp.empty()) {
        ok = std::fclose(handle) == 0 && ok;
        handle = nullptr;
        return ok ? 1 : 0;
    }
    HANDLE h = os_handle(handle);
    ok = ok && FlushFileBuffers(h) != 0;

    // A replaced file keeps its attributes; a new one gets the plain ones.
    const DWORD old_attributes = GetFileAttributesA(target.c_str());
    FILE_BASIC_INFO basic{};
    if (ok && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0) {
        basic.FileAttributes = old_attributes != INVALID_FILE_ATTRIBUTES ? old_attributes : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }

    const std::wstring wide = widen(target);
    std::vector<std::uint8_t> storage(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::copy(wide.begin(), wide.end(), rename->FileName);
    ok = ok && set_delete_on_close(h, false) &&
         SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(storage.size())) != 0;
    if (!ok) {
        set_delete_on_close(h, true);
        Close();
        return 0;
    }
    temp.clear();
    return std::fclose(std::exchange(handle, nullptr)) == 0 ? 1 : 0;
}

void CryptFile::Close()
{
    // An uncommitted temporary file goes with its handle.
    if (handle != nullptr) {
        std::fclose(handle);
        handle = nullptr;
    }
    temp.clear();
}
