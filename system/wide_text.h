// Windows: text between the bytes the tool carries (UTF-8, or a code page's)
// and the UTF-16 of the system's wide calls. The one conversion each way.
#pragma once

#include <string>

// The code page number of UTF-8 (CP_UTF8).
inline constexpr unsigned UTF8_PAGE = 65001;

// The wide form of text in code page page; "" when text is not valid there.
std::wstring wide_text(const std::string& text, unsigned page = UTF8_PAGE);
// The bytes of wide in code page page (characters it cannot hold as the
// system replaces them).
std::string page_text(const std::wstring& wide, unsigned page = UTF8_PAGE);
