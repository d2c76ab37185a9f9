// On Windows: a handle opened for appending (no right to write elsewhere), so each write goes to
// the end of the file, and around the write an exclusive lock on one byte far beyond any log's
// end, which every appender takes. The lock is what makes the record whole everywhere: the C
// runtime's append mode moves to the end and then writes, and Wine's append handles do the same,
// so without it another thread's record can land in between and be overwritten.
#include "platform/AppendFile.h"

#include <string>

#include "platform/TextConv.h"
#include "platform/windows/Win32.h"

namespace lumo::os {

AppendResult AppendToExistingFile(const char* path, const void* data, std::size_t size) {
    const std::wstring file = fromUtf8(path);
    // Reading is asked for too, because a byte-range lock needs read or write data access.
    HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return AppendResult::NoFile;
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFEu;
    turn.OffsetHigh = 0x7FFFFFFFu;
    // A file system without locks still takes the appending write; only its wholeness is less sure.
    const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    const bool ok = size <= MAXDWORD && ::WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) &&
                    written == size;
    if (locked) ::UnlockFileEx(h, 0, 1, 0, &turn);
    ::CloseHandle(h);
    return ok ? AppendResult::Written : AppendResult::Failed;
}

bool CreateFileIfMissing(const char* path) {
    const std::wstring file = fromUtf8(path);  // by its wide name: any character
    HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

}  // namespace lumo::os
