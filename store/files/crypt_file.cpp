// CryptFile: what every system shares. Opening and starting the disk on what
// is written are in crypt_file_linux.cpp and crypt_file_windows.cpp, the
// commit's placements in crypt_file_commit_linux.cpp and
// crypt_file_commit_windows.cpp.
#include "store/files/crypt_file.h"

#include <cerrno>
#include <cstring>

#include "system/descriptors.h"

CryptFile::~CryptFile()
{
    Close();
}

int CryptFile::Open(const char* path, bool for_write)
{
    return for_write ? OpenForWriting(path) : OpenForReading(path);
}

int CryptFile::Commit()
{
    if (fd < 0) {
        return 0;
    }
    switch (placement) {
    case Placement::Direct:
        break;
    case Placement::Replace:
        return CommitReplace();
    case Placement::InPlace:
        return CommitInPlace();
    }
    return CommitDirect();
}

int CryptFile::Read(void* buffer, std::int32_t& count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    const auto want = static_cast<std::size_t>(count);
    std::size_t got = 0;
    while (fd >= 0 && got < want) {
        const long n = read_descriptor(fd, p + got, want - got);
        if (n < 0) {
            read_failed = true;
            error = errno;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    count = static_cast<std::int32_t>(got);
    return got == want ? 1 : 0;
}

int CryptFile::Write(const void* buffer, std::int32_t count)
{
    if (fd < 0 || !write_descriptor(fd, buffer, static_cast<std::size_t>(count))) {
        error = errno; // on whichever thread writes: the owner reads it once that thread is done
        return 0;
    }
    written += count;
    StartWriteback();
    return 1;
}

int CryptFile::Failed()
{
    error = errno;
    Close();
    return 0;
}

int CryptFile::LockRefused()
{
    if (turn.InTheWay()) {
        conflict = Conflict::LockFileStays;
        return Conflicted();
    }
    return Failed();
}

bool CryptFile::TakeReadersLock()
{
    // Standard input's file is the caller's to lock, as a lock on it would
    // outlive this process in the caller's descriptor; a file system without
    // locks is read unlocked.
    if (fd >= 0 && !shared_description && !read_locked) {
        const LockTaken taken = lock_for_reading(fd);
        if (taken == LockTaken::Failed) {
            Failed();
            return false;
        }
        read_locked = taken == LockTaken::Held;
    }
    return true;
}

void CryptFile::Unlock()
{
    if (read_locked) {
        unlock_file(fd);
        read_locked = false;
    }
}

int CryptFile::Conflicted()
{
    error = 0;
    Close();
    return 0;
}

bool FileHead::Begins(const std::uint8_t* read, std::size_t n) const
{
    return size > 0 && n == size && std::memcmp(read, bytes, size) == 0;
}

bool CryptFile::HeadNeeded(const FileState& now) const
{
    return replaceable_head.size > 0 && now.exists && now.size > 0;
}

bool CryptFile::StillReplaceable(const FileState& now, bool replaceable_begins)
{
    if (!now.SameFile(opened)) {
        conflict = Conflict::Replaced;
    } else if (expect_unchanged && !now.Unchanged(expected)) {
        conflict = now.SameFile(expected) ? Conflict::Changed : Conflict::Replaced;
    } else if (now.exists && now.size > 0 && (only_empty || (replaceable_head.size > 0 && !replaceable_begins))) {
        conflict = Conflict::Refused;
    }
    return conflict == Conflict::None;
}
