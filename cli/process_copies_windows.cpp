#include "cli/process_copies.h"

#include <windows.h>

#include <psapi.h>
#include <winternl.h>

#include <string>

namespace {

// The process parameters as the system lays them out: the documented head,
// then the environment block.
struct ProcessParameters {
    RTL_USER_PROCESS_PARAMETERS head;
    wchar_t* environment;
};

// Where a runtime keeps its variable named name: what its function
// __p_name returns, or where it exports the variable itself as data (msvcrt
// on x64 exports most of them only so); null where it has neither.
template <typename T>
T* variable(HMODULE module, const char* name)
{
    const std::string function = std::string("__p_") + name;
    if (const FARPROC found = GetProcAddress(module, function.c_str()); found != nullptr) {
        return reinterpret_cast<T* (*)()>(reinterpret_cast<void*>(found))();
    }
    return reinterpret_cast<T*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// What a runtime's function of no arguments named name returns, or null
// where it has none.
template <typename T>
T initial(HMODULE module, const char* name)
{
    const FARPROC found = GetProcAddress(module, name);
    return found == nullptr ? nullptr : reinterpret_cast<T (*)()>(reinterpret_cast<void*>(found))();
}

// *p, or null where p is.
template <typename T>
T held_at(T* p)
{
    return p == nullptr ? nullptr : *p;
}

} // namespace

wchar_t* system_environment_block()
{
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic {};
    if (query == nullptr ||
        query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        basic.PebBaseAddress == nullptr || basic.PebBaseAddress->ProcessParameters == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const ProcessParameters*>(basic.PebBaseAddress->ProcessParameters)->environment;
}

std::vector<RuntimeCopies> loaded_runtimes()
{
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    const HANDLE self = GetCurrentProcess();
    while (EnumProcessModules(self, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                              &needed) != 0 &&
           needed > modules.size() * sizeof(HMODULE)) {
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    modules.resize(needed / sizeof(HMODULE));

    std::vector<RuntimeCopies> runtimes;
    for (HMODULE module : modules) {
        char** narrow_line = variable<char*>(module, "_acmdln");
        if (narrow_line == nullptr) {
            continue;
        }
        RuntimeCopies copies;
        copies.narrow_line = *narrow_line;
        copies.wide_line = held_at(variable<wchar_t*>(module, "_wcmdln"));
        const int* argc = variable<int>(module, "__argc");
        copies.argc = argc == nullptr ? 0 : *argc;
        copies.narrow_argv = held_at(variable<char**>(module, "__argv"));
        copies.wide_argv = held_at(variable<wchar_t**>(module, "__wargv"));
        copies.narrow_environments[0] = held_at(variable<char**>(module, "_environ"));
        copies.wide_environments[0] = held_at(variable<wchar_t**>(module, "_wenviron"));
        // The environment the program started with: msvcrt's __initenv,
        // the universal runtime's initial environment.
        copies.narrow_environments[1] = held_at(variable<char**>(module, "__initenv"));
        copies.wide_environments[1] = held_at(variable<wchar_t**>(module, "__winitenv"));
        if (copies.narrow_environments[1] == nullptr) {
            copies.narrow_environments[1] = initial<char**>(module, "_get_initial_narrow_environment");
        }
        if (copies.wide_environments[1] == nullptr) {
            copies.wide_environments[1] = initial<wchar_t**>(module, "_get_initial_wide_environment");
        }
        runtimes.push_back(copies);
    }
    return runtimes;
}
