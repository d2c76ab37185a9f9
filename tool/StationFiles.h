#pragma once
// A station's files: the settings file, the image and its signature, and the results. They lie
// beside the program unless a station folder is named (--station DIR, else $LUMO_STATION), so
// an installed program can stay read-only while an engineering account owns the station's
// folder. On Linux a file that any user can change (world-writable, or in a folder that any
// user may write without the sticky bit, as ssh and sudo judge their own files) stops a run.
#include <string>

namespace lumo::tool {

// --station DIR: wins over $LUMO_STATION. Empty: none given.
void SetStationFolder(const std::wstring& folder);
// The station folder given by --station or $LUMO_STATION; empty when none is.
std::wstring StationFolder();
// The program's path as the station sees it: the program's file name in the station folder when
// one is given, else the program's own path. Settings, image and results are found beside it.
std::wstring StationModulePath(const std::wstring& modulePath);

// Empty when no other user can change the file (or it does not exist); otherwise what is wrong
// and the fix, naming the file. Always empty on Windows, whose folders carry access lists.
std::string ChangeableByAnyUser(const std::string& utf8Path);

}  // namespace lumo::tool
