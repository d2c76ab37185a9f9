/* A host program of the kind written for LumoSDK.dll before this project: plain C, its own
 * declarations of the functions it calls (no header of the library's), the library loaded at
 * run time, and a window that takes the device-change notices. It enumerates the line, names
 * camera 0, writes a block into its ROM and reads it back, resets the camera and waits for its
 * removal and its arrival in the window procedure, then ends without freeing the cameras.
 * Prints one line per step; exit code 0 only when every step held.
 * With --hold it only enumerates, prints "held: N cameras" and keeps them until a line (or the
 * end) comes on its standard input: the first of two programs that want the same cameras.
 * usage: WindowHost.exe [--hold] (LUMO_WORLD names the emulated line; LumoSDK.dll beside it) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* The interface as documented: every argument in one 32-bit slot, the caller removes them. */
typedef int32_t(__cdecl* FnVoid)(void);
typedef int32_t(__cdecl* FnRegister)(HWND window);
typedef void(__cdecl* FnGetCount)(uint8_t* count);
typedef int32_t(__cdecl* FnPidVid)(uint16_t* vendorId, uint16_t* productId, uint8_t index);
typedef int32_t(__cdecl* FnBackend)(uint8_t* signature4, uint8_t* partNo8, uint8_t index);
typedef int32_t(__cdecl* FnFlashSize)(uint32_t* size, uint8_t index);
typedef int32_t(__cdecl* FnEnable)(int32_t enable, uint8_t index);
typedef int32_t(__cdecl* FnEraseAddr)(uint16_t address, uint8_t index);
typedef int32_t(__cdecl* FnWait)(uint32_t timeoutMs, uint8_t index);
typedef int32_t(__cdecl* FnRomWrite)(uint16_t address, uint32_t length, const uint8_t* buffer, uint8_t index);
typedef int32_t(__cdecl* FnRomRead)(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t index);
typedef void(__cdecl* FnReset)(uint8_t index);

#define NOTICE_ARRIVAL 0x8000
#define NOTICE_REMOVE_COMPLETE 0x8004
#define DEVICE_INTERFACE 5

/* The broadcast record of a device interface, as the system lays it out. */
typedef struct {
    DWORD size;
    DWORD deviceType;
    DWORD reserved;
    GUID classGuid;
    wchar_t name[1];
} InterfaceRecord;

static const GUID kVideoCapture = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
static int g_removals, g_arrivals, g_wrongThread;
static DWORD g_windowThread;

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && (wParam == NOTICE_ARRIVAL || wParam == NOTICE_REMOVE_COMPLETE)) {
        const InterfaceRecord* record = (const InterfaceRecord*)lParam;
        if (GetCurrentThreadId() != g_windowThread) ++g_wrongThread;
        if (record && record->deviceType == DEVICE_INTERFACE && IsEqualGUID(&record->classGuid, &kVideoCapture)) {
            printf("notice: %s %ls\n", wParam == NOTICE_ARRIVAL ? "arrival" : "removal", record->name);
            if (wParam == NOTICE_ARRIVAL) ++g_arrivals;
            else ++g_removals;
            PostMessageW(window, WM_NULL, 0, 0); /* sent messages do not end GetMessage: wake the loop */
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static HMODULE g_lib;
typedef void (*AnyFunction)(void); /* any function's address, cast to its own type at the call */
static AnyFunction Get(const char* name) {
    AnyFunction f = (AnyFunction)GetProcAddress(g_lib, name);
    if (!f) {
        printf("FAIL: %s is not exported\n", name);
        ExitProcess(2);
    }
    return f;
}
#define CHECK(cond, what)                  \
    do {                                   \
        if (!(cond)) {                     \
            printf("FAIL: %s\n", what);    \
            return 1;                      \
        }                                  \
        printf("ok: %s\n", what);          \
    } while (0)

static int Hold(void) {
    uint8_t count = 0;
    char line[16];
    g_lib = LoadLibraryW(L"LumoSDK.dll");
    CHECK(g_lib != NULL, "LoadLibrary(LumoSDK.dll)");
    CHECK(((FnVoid)Get("TAVIX_EnumDevs"))() == 1, "TAVIX_EnumDevs");
    ((FnGetCount)Get("TAVIX_GetDevCount"))(&count);
    printf("held: %u cameras\n", (unsigned)count);
    fgets(line, sizeof line, stdin);
    printf("host: released\n");
    return 0;
}

int main(int argc, char** argv) {
    WNDCLASSW cls;
    HWND window;
    MSG msg;
    uint8_t count = 0, signature[4], part[8], out[256], back[256];
    uint16_t vid = 0, pid = 0;
    uint32_t romSize = 0, i;

    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "--hold") == 0) return Hold();
    printf("host: %u-bit\n", (unsigned)(sizeof(void*) * 8));
    g_lib = LoadLibraryW(L"LumoSDK.dll");
    CHECK(g_lib != NULL, "LoadLibrary(LumoSDK.dll)");

    g_windowThread = GetCurrentThreadId();
    memset(&cls, 0, sizeof cls);
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = GetModuleHandleW(NULL);
    cls.lpszClassName = L"WindowHost";
    CHECK(RegisterClassW(&cls) != 0, "window class");
    window = CreateWindowExW(0, L"WindowHost", L"Window host", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, NULL, NULL,
                             cls.hInstance, NULL);
    CHECK(window != NULL, "window");
    CHECK(((FnRegister)Get("TAVIX_DeviceChangeRegister"))(window) == 1, "TAVIX_DeviceChangeRegister(window)");

    CHECK(((FnVoid)Get("TAVIX_EnumDevs"))() == 1, "TAVIX_EnumDevs");
    ((FnGetCount)Get("TAVIX_GetDevCount"))(&count);
    CHECK(count >= 1, "a camera");
    CHECK(((FnPidVid)Get("TAVIX_GetPidVid"))(&vid, &pid, 0) == 1, "TAVIX_GetPidVid");
    CHECK(((FnBackend)Get("TAVIX_GetBackendInfo"))(signature, part, 0) == 1, "TAVIX_GetBackendInfo");
    printf("camera 0: VID_%04X PID_%04X, signature %.2s, part %.8s\n", vid, pid, (const char*)signature,
           (const char*)part);
    CHECK(((FnVoid)Get("TAVIX_QueryExtRom"))() == 1, "TAVIX_QueryExtRom");
    CHECK(((FnFlashSize)Get("TAVIX_GetFlashSize"))(&romSize, 0) == 1 && romSize >= 0x2000, "TAVIX_GetFlashSize");

    for (i = 0; i < sizeof out; ++i) out[i] = (uint8_t)(i * 13 + 7);
    CHECK(((FnEnable)Get("TAVIX_ExtRomWriteEnable"))(1, 0) == 1, "protection lifted");
    CHECK(((FnEraseAddr)Get("TAVIX_SpiCmdSectorEraseByAddr"))(0x1000, 0) == 1, "sector at 0x1000 erased");
    CHECK(((FnWait)Get("TAVIX_SpiWaitBusReady"))(5000, 0) == 1, "flash ready");
    CHECK(((FnRomWrite)Get("TAVIX_ExtRomWrite"))(0x1000, sizeof out, out, 0) == 1, "TAVIX_ExtRomWrite");
    memset(back, 0, sizeof back);
    CHECK(((FnRomRead)Get("TAVIX_ExtRomRead"))(0x1000, sizeof back, back, 0) == 1, "TAVIX_ExtRomRead");
    CHECK(memcmp(out, back, sizeof out) == 0, "the ROM gave the block back");
    CHECK(((FnEnable)Get("TAVIX_ExtRomWriteEnable"))(0, 0) == 1, "protection restored");

    ((FnReset)Get("TAVIX_DeviceReset"))(0);
    while ((g_removals == 0 || g_arrivals == 0) && GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CHECK(g_removals >= 1 && g_arrivals >= 1, "the reset came as removal and arrival to the window");
    CHECK(g_wrongThread == 0, "notices on the window's thread");
    CHECK(((FnVoid)Get("TAVIX_EnumDevs"))() == 1, "TAVIX_EnumDevs after the reset");
    CHECK(((FnVoid)Get("TAVIX_DeviceChangeUnregister"))() == 1, "TAVIX_DeviceChangeUnregister");
    DestroyWindow(window);
    printf("host: OK\n");
    return 0; /* the cameras stay registered: the library meets its unload at process exit */
}
