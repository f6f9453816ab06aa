// CryptFile: what every system shares. Opening, reading, writing and
// committing are in crypt_file_posix.cpp and crypt_file_windows.cpp.
#include "store/crypt_file.h"

CryptFile::~CryptFile()
{
    Close();
}

int CryptFile::Open(const char* path, bool forWrite)
{
    return forWrite ? OpenForWriting(path) : OpenForReading(path);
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
