/*
 * Each conversion calls the system twice: once without an output buffer to learn the size, then
 * again to fill a string of that size. Lengths are passed explicitly, so no terminator is needed
 * or counted.
 */
#include "system/wide_text.h"

#include <windows.h>

std::wstring wide_text(const std::string& text, unsigned page)
{
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(page, 0, text.data(), size, nullptr, 0);
    // Empty text also ends here, since the system call rejects a length of 0.
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(page, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string page_text(const std::wstring& wide, unsigned page)
{
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(page, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}
