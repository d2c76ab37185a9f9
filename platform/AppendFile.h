#pragma once
// Appending one record to a file that others append to at the same time (the trace log: the
// threads of a program, and the library's and the program's copies of the trace). The record
// goes to the end of the file as a whole, so records never overlap or overwrite each other: on
// Linux by one append-mode write, on Windows by an append-only handle and a byte-range lock that
// every appender takes (windows/AppendFile.cpp says why).
#include <cstddef>

namespace lumo::os {

enum class AppendResult {
    NoFile,   // the file does not exist or cannot be opened: nothing written
    Written,  // the whole record is at the end of the file
    Failed,   // opened, but the record could not be written whole
};

// path in UTF-8; the file is never created.
AppendResult AppendToExistingFile(const char* path, const void* data, std::size_t size);

// Creates the file, empty, when it is missing; keeps it as it is when present. False when it
// cannot be had.
bool CreateFileIfMissing(const char* path);

}  // namespace lumo::os
