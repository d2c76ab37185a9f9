#pragma once
// <windows.h> for the Windows side of the OS layer. Several of our service names are macros
// there (MessageBox, GetModuleFileName, RegQueryValue, REG_SZ, MB_OK, IDOK...); they are undefined here so
// our own declarations keep their meaning, and the system's calls are named in full (...W).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef MessageBox
#undef GetModuleFileName
#undef OutputDebugString
#undef RegQueryValue
#undef GetOpenFileName
#undef REG_NONE
#undef REG_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef MB_OK
#undef MB_OKCANCEL
#undef MB_YESNO
#undef MB_ICONSTOP
#undef MB_ICONQUESTION
#undef MB_ICONWARNING
#undef MB_ICONINFORMATION
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
