#include "system/places.h"

#include <windows.h>

std::string directory_beside(const char*)
{
    return {}; // the system's temporary directory always serves
}

std::string system_temporary_directory()
{
    return temporary_directory();
}

std::string temporary_directory()
{
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), text.data(), size, nullptr, nullptr);
    return text;
}
