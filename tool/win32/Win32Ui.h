#pragma once
// <windows.h> and the common controls for the Win32 window. The dialog layer's operations
// share their names with a few of the system's text macros (SetWindowText, SetDlgItemText);
// those are undefined here and the system's calls are named in full (...W).
#include "platform/windows/Win32.h"

#include <commctrl.h>

#undef SetWindowText
#undef SetDlgItemText
