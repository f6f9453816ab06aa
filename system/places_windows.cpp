/*
 * Asks Windows for the temporary directory and returns it as UTF-8, or "" when that fails.
 */
#include "system/places.h"

#include <windows.h>

#include "system/wide_text.h"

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
    // A result above MAX_PATH is the size needed, not a length written.
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    return page_text(std::wstring(path, n));
}
