// The paths of the files a container is written through on Windows: where
// a path's links lead, and the hidden staging name beside a target, short
// enough for any file system that holds the target's own name.
#include "store/files/file_names_windows.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

// The directory part of path with its final separator, or "" for a bare name.
std::wstring directory_of(const std::wstring& path)
{
    const auto sep = path.find_last_of(L"\\/:");
    return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1);
}

// path as a full \\?\ path, which lifts the MAX_PATH limit from every call
// that takes it; path itself when it cannot be made full.
std::wstring full_path(const std::wstring& path)
{
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n > 0 ? n : 1, L'\0');
    const DWORD got = n > 0 ? GetFullPathNameW(path.c_str(), n, full.data(), nullptr) : 0;
    if (got == 0 || got >= n) {
        return path;
    }
    full.resize(got);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
        return full;
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share
    }
    return L"\\\\?\\" + full;
}

// The UTF-8 bytes of the UTF-16 units s[0..n): what a file system that
// counts bytes counts.
std::size_t utf8_bytes(const std::wstring& s, std::size_t n)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::uint32_t>(s[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            bytes += 4; // a surrogate pair: one character of four bytes
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : (c < 0x800 ? 2 : 3);
        }
    }
    return bytes;
}

} // namespace

std::wstring resolved_target(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A link that names no file yet: creating through it makes the file
        // it names, whose path is read from the handle; the file goes again
        // as the handle closes, so nothing is there until the rename.
        const DWORD own = GetFileAttributesW(path.c_str());
        if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return full_path(path);
        }
        h = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return full_path(path);
        }
    }
    const DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::wstring final_path(n > 0 ? n : 1, L'\0');
    const DWORD got =
        n > 0 ? GetFinalPathNameByHandleW(h, final_path.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) : 0;
    CloseHandle(h);
    if (got == 0 || got >= n) {
        return full_path(path);
    }
    final_path.resize(got);
    return final_path;
}

std::wstring staging_name(const std::wstring& target, const std::uint8_t tag[8])
{
    constexpr std::size_t TAGGED = 1 + 1 + 16 + 4; // ".", ".", the tag, ".tmp": ASCII, as many bytes as units
    const std::wstring directory = directory_of(target);
    std::wstring base = target.substr(directory.size());
    const std::size_t units = base.size() > TAGGED ? base.size() : TAGGED;
    const std::size_t bytes = utf8_bytes(base, base.size()) > TAGGED ? utf8_bytes(base, base.size()) : TAGGED;
    std::size_t keep = base.size();
    while (keep > 0 && (keep + TAGGED > units || utf8_bytes(base, keep) + TAGGED > bytes)) {
        --keep;
        const auto c = static_cast<std::uint32_t>(base[keep]);
        if (keep > 0 && c >= 0xDC00 && c <= 0xDFFF) {
            --keep; // not between the halves of a pair
        }
    }
    base.resize(keep);
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = directory + L"." + base + L".";
    for (int i = 0; i < 8; ++i) {
        name += digits[tag[i] >> 4];
        name += digits[tag[i] & 0xF];
    }
    return name + L".tmp";
}
