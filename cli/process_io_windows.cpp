// The process and its standard streams on Windows, through the C runtime's
// descriptors in binary mode.
#include "cli/process_io.h"

#include "cli/process_copies.h"
#include "cli/windows_text.h"
#include "system/signals.h"
#include "system/wide_text.h"
#include "crypto/wipe.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

void prepare_process()
{
    // No error dialog, and with it no crash dump offered to be sent.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
}

long read_standard_input(void* buffer, std::size_t n)
{
    return read_descriptor(0, buffer, n);
}

namespace {

// Whether the standard stream of descriptor fd is a console: what Windows
// has for a terminal. _isatty is true of every character device, NUL and
// a closed stream's placeholder among them.
bool is_console(int fd)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

} // namespace

bool standard_input_is_terminal()
{
    return is_console(0);
}

const char* end_of_input_keys()
{
    return "Ctrl-Z and Enter at the start of a line";
}

bool standard_error_is_terminal()
{
    return is_console(2);
}

bool standard_output_is_terminal()
{
    return is_console(1);
}

namespace {

// The meter's lines go out on a thread of their own: a write to a pipe that
// nobody reads blocks on Windows, where a pipe has no way to say that it is
// full, and then only that thread waits. One line at a time is on its way;
// a line that comes meanwhile is dropped, as a redraw that cannot go at once
// is on POSIX. The thread looks for a line every few milliseconds, and ends
// with the process, however far its write has come.
class LineWriter {
public:
    void Offer(const char* text, std::size_t n)
    {
        if (pending.load(std::memory_order_acquire) || n > sizeof line) {
            return; // the last one is still on its way
        }
        std::memcpy(line, text, n);
        size = n;
        pending.store(true, std::memory_order_release);
        if (!started) {
            started = true;
            try {
                start_shielded_thread([this] { Serve(); }).detach();
            } catch (const std::exception&) {
                pending.store(false, std::memory_order_release); // no thread: no meter
            }
        }
    }

    // Waits for the line on its way to have gone, a quarter of a second at
    // most: a pipe that takes nothing holds up the end of the run no longer.
    void Settle() const
    {
        for (int looks = 0; looks < SETTLE_LOOKS && pending.load(std::memory_order_acquire); ++looks) {
            Sleep(LOOK_MS);
        }
    }

private:
    void Serve()
    {
        for (;;) {
            if (pending.load(std::memory_order_acquire)) {
                write_descriptor(2, line, size);
                pending.store(false, std::memory_order_release);
            } else {
                Sleep(LOOK_MS);
            }
        }
    }

    static constexpr DWORD LOOK_MS = 5;
    static constexpr int SETTLE_LOOKS = 50;
    char line[512] = {};
    std::size_t size = 0;
    std::atomic<bool> pending{false}; // a line is waiting or on its way
    bool started = false;             // the offering thread's
};

LineWriter& line_writer()
{
    static LineWriter* writer = new LineWriter; // never destroyed: its thread may outlive main
    return *writer;
}

} // namespace

void write_standard_error_now(const char* text, std::size_t n)
{
    line_writer().Offer(text, n);
}

void settle_standard_error()
{
    line_writer().Settle();
}

int open_for_reading(const char* path)
{
    // A UTF-8 path, from the wide command line.
    const std::wstring wide = wide_text(path);
    if (wide.empty()) {
        return -1;
    }
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
}

std::string to_system_text(const std::string& utf8)
{
    // Messages name paths in UTF-8; the console and the scripts that read
    // this program's messages expect the ANSI code page, as before.
    const std::wstring wide = wide_text(utf8);
    if (wide.empty()) {
        return utf8;
    }
    return page_text(wide, CP_ACP);
}

namespace {

bool same_name(const char* entry, const std::string& name)
{
    return _strnicmp(entry, name.c_str(), name.size()) == 0;
}

bool same_name(const wchar_t* entry, const std::wstring& name)
{
    return _wcsnicmp(entry, name.c_str(), name.size()) == 0;
}

// Overwrites with nuls the value of every NAME=VALUE string of a C
// runtime's table whose name is name.
template <typename Char>
void wipe_values(Char** table, const std::basic_string<Char>& name)
{
    for (; table != nullptr && *table != nullptr; ++table) {
        Char* entry = *table;
        if (same_name(entry, name) && entry[name.size()] == Char('=')) {
            Char* value = entry + name.size() + 1;
            secure_wipe(value, std::char_traits<Char>::length(value) * sizeof(Char));
        }
    }
}

// Overwrites the value of the variable named name in every copy of the
// environment the process holds: the system's block, which other processes
// can read, with '*' (a nul would end the block there and lose the
// variables after it), and each C runtime's tables with nuls. Names are
// told apart without regard to case, as the system tells them.
void hide_environment_value(const std::wstring& name)
{
    if (name.empty()) {
        return; // no variable has an empty name; the block's "=C:" entries are the drives' directories
    }
    if (wchar_t* block = system_environment_block(); block != nullptr) {
        for (wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (same_name(entry, name) && entry[name.size()] == L'=') {
                for (wchar_t* c = entry + name.size() + 1; *c != L'\0'; ++c) {
                    *c = L'*';
                }
            }
        }
    }
    const std::string narrow_name = page_text(name, CP_ACP);
    for (const RuntimeCopies& runtime : loaded_runtimes()) {
        for (char** table : runtime.narrow_environments) {
            wipe_values(table, narrow_name);
        }
        for (wchar_t** table : runtime.wide_environments) {
            wipe_values(table, name);
        }
    }
}

} // namespace

bool take_environment_value(const char* name, std::string& out, bool& exact)
{
    exact = true;
    const std::wstring wide_name = wide_text(name);
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return false;
    }
    std::wstring value(size + 1, L'\0');
    const DWORD got = size > 0 ? GetEnvironmentVariableW(wide_name.c_str(), value.data(), size) : 0;
    // The characters as typed, held to the code page as a typed password is.
    out.assign(got * 4 + 4, '\0');
    int bytes = 0;
    exact = wide_to_code_page(value.c_str(), static_cast<int>(got), out.data(), static_cast<int>(out.size()), bytes);
    secure_wipe(value.data(), value.size() * sizeof(wchar_t));
    if (!exact) {
        secure_wipe(out.data(), out.size());
        bytes = 0;
    }
    out.resize(static_cast<std::size_t>(bytes));
    hide_environment_value(wide_name);
    return true;
}

bool write_standard_output(const void* data, std::size_t n)
{
    return write_descriptor(1, data, n);
}

std::size_t remaining_regular_input()
{
    return 0; // sized as it comes
}

long long standard_input_offset()
{
    return -1; // sized as it comes
}

bool rewind_standard_input(long long)
{
    return false;
}

namespace {

// The volume and the index that tell one file from every other, of an open
// handle; false where they cannot be had.
bool file_identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info)
{
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

} // namespace

bool names_a_file(const char* text)
{
    const std::wstring wide = wide_text(text);
    struct _stat64 st {};
    return !wide.empty() && _wstat64(wide.c_str(), &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

FileMatch same_file(const char* a, const char* b)
{
    BY_HANDLE_FILE_INFORMATION x {};
    BY_HANDLE_FILE_INFORMATION y {};
    HANDLE h = CreateFileW(wide_text(b).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return FileMatch::Different; // nothing there to lose; creating it tells why it cannot be
    }
    const bool other = file_identity(h, y);
    LARGE_INTEGER size{};
    // A file whose size cannot be read counts as holding data.
    const bool holds_data =
        GetFileType(h) == FILE_TYPE_DISK && (GetFileSizeEx(h, &size) == 0 || size.QuadPart > 0);
    CloseHandle(h);
    bool known = false;
    if (std::strcmp(a, "-") == 0) {
        known = file_identity(GetStdHandle(STD_INPUT_HANDLE), x);
    } else {
        h = CreateFileW(wide_text(a).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        known = file_identity(h, x);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    if (!known || !other) {
        // A standard input whose identity the system does not give (a file
        // handed over by a POSIX shell under Wine) may be this very file.
        return holds_data ? FileMatch::CannotTell : FileMatch::Different;
    }
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
                   x.nFileIndexLow == y.nFileIndexLow
               ? FileMatch::Same
               : FileMatch::Different;
}
