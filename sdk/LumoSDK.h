/* LumoSDK: the flat interface of the camera library.
 *
 * Every function returns 1 (non-zero) for success and 0 for failure unless stated. A camera
 * is addressed by its 0-based index in the library's registry, valid while below the count
 * that TAVIX_GetDevCount reports; removing a camera moves every camera behind it one index
 * down. Calls on different cameras may run on different threads at once; calls on one camera
 * must come from one thread at a time; TAVIX_EnumDevs, TAVIX_FreeDevs, TAVIX_DevsDelByPath and
 * TAVIX_DevsDelByIndex must not overlap with any other call.
 *
 * Wide strings are wchar_t strings. The two functions that take the shared string type
 * (std::wstring&) are declared for C++ hosts only.
 */
#ifndef LUMO_SDK_H
#define LUMO_SDK_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#include <string>
#define TAVIX_EXTERN extern "C"
#else
#define TAVIX_EXTERN extern
#endif

#if defined(LUMO_SDK_BUILD) && !defined(_WIN32)
#define TAVIX_API TAVIX_EXTERN __attribute__((visibility("default")))
#else
#define TAVIX_API TAVIX_EXTERN
#endif

/* The structures keep their natural layout whatever packing the host compiles with (a host
 * built with 1-byte packing would otherwise place dbcc_name elsewhere than the library). */
#pragma pack(push, 8)

/* One property-page value record (28 bytes). Set Enable to exactly 1 to have it read. */
typedef struct TAVIX_PROP_PAGE_CTRL {
    int32_t Enable;
    int32_t Min;
    int32_t Max;
    int32_t Step;
    int32_t Default;
    int32_t Flags;
    int32_t Val;
} TAVIX_PROP_PAGE_CTRL;

#define TAVIX_PU_COUNT 13 /* processing-unit records */
#define TAVIX_CT_COUNT 8  /* camera-terminal records */

/* Device-change notices, for every device-interface class (the host filters the class
 * itself; the cameras' class is {65E8773D-8F56-11D0-A3B9-00A0C9223196}). eventType is 0x8000
 * (arrival) or 0x8004 (removal complete); the record and its name are valid during the call
 * only.
 *
 * On Windows the argument of TAVIX_DeviceChangeRegister is the host's window handle (HWND):
 * the window receives WM_DEVICECHANGE (0x0219), wParam the event type, lParam the system's
 * device-interface broadcast record (size, device type 5, reserved, class GUID, then the
 * interface path as a NUL-terminated wide string in place). An argument that is not a window,
 * and every argument on Linux (no windows there), is a TAVIX_NOTICE_RECIPIENT: the library
 * calls callback(context, eventType, notice) from its monitor thread. */
#define TAVIX_DBT_DEVICEARRIVAL 0x8000u
#define TAVIX_DBT_DEVICEREMOVECOMPLETE 0x8004u
#define TAVIX_DBT_DEVTYP_DEVICEINTERFACE 5u

typedef struct TAVIX_DEVICE_INTERFACE_NOTICE {
    uint32_t dbcc_size;
    uint32_t dbcc_devicetype; /* 5: device interface */
    uint32_t dbcc_reserved;
    uint8_t dbcc_classguid[16]; /* interface class, in memory layout */
    const wchar_t* dbcc_name;   /* interface path */
} TAVIX_DEVICE_INTERFACE_NOTICE;

typedef void (*TAVIX_DEVICE_CHANGE_CALLBACK)(void* context, uint32_t eventType,
                                             const TAVIX_DEVICE_INTERFACE_NOTICE* notice);

typedef struct TAVIX_NOTICE_RECIPIENT {
    TAVIX_DEVICE_CHANGE_CALLBACK callback;
    void* context;
} TAVIX_NOTICE_RECIPIENT;

#pragma pack(pop)

/* Firmware image */
TAVIX_API int32_t TAVIX_LoadBinFile(uint8_t* image, int32_t skipChecks);
TAVIX_API int32_t TAVIX_LoadBinFileFromPath(uint8_t* image, const wchar_t* path, int32_t skipChecks);
TAVIX_API uint32_t TAVIX_CRC16Calculate(const uint8_t* data, uint32_t length);
TAVIX_API int32_t TAVIX_GetBinFileSize(uint32_t* size);

/* Registry, enumeration and hot-plug */
TAVIX_API int32_t TAVIX_EnumDevs(void);
TAVIX_API int32_t TAVIX_FreeDevs(void);
TAVIX_API int32_t TAVIX_QueryExtRom(void);
TAVIX_API int32_t TAVIX_DeviceChangeRegister(void* window); /* HWND, or a TAVIX_NOTICE_RECIPIENT* */
TAVIX_API int32_t TAVIX_DeviceChangeUnregister(void);
TAVIX_API int32_t TAVIX_DevsDelByIndex(uint8_t index);
TAVIX_API void TAVIX_GetDevCount(uint8_t* count);
#ifdef __cplusplus
TAVIX_API int32_t TAVIX_DevsDelByPath(std::wstring& path);
TAVIX_API int32_t TAVIX_GetProductVersion(const wchar_t* filePath, std::wstring& version);
#endif

/* Memory spaces: external ROM, controller registers, sensor registers, MCU memory */
TAVIX_API int32_t TAVIX_ExtRomRead(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_ExtRomWrite(uint16_t address, uint32_t length, const uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_RegWrite(uint16_t address, uint32_t length, const uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_RegRead(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_SensorRegRead(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_SensorRegWrite(uint16_t address, uint32_t length, const uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_McuDataRead(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_McuDataWrite(uint16_t address, uint32_t length, const uint8_t* buffer, uint8_t index);
TAVIX_API int32_t TAVIX_McuCodeRead(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t index);

/* ROM protection, erase, busy wait, reset */
TAVIX_API int32_t TAVIX_ExtRomWriteEnable(int32_t enable, uint8_t index);
TAVIX_API int32_t TAVIX_EraseAll(uint8_t index);
TAVIX_API int32_t TAVIX_SpiCmdSectorEraseById(uint8_t sector, uint8_t index);
TAVIX_API int32_t TAVIX_SpiCmdSectorEraseByAddr(uint16_t address, uint8_t index);
TAVIX_API int32_t TAVIX_SpiCmdBlockEraseById(uint8_t block, uint8_t index);
TAVIX_API int32_t TAVIX_SpiCmdBlockEraseByAddr(uint16_t address, uint8_t index);
TAVIX_API void TAVIX_DeviceReset(uint8_t index);
TAVIX_API int32_t TAVIX_SpiWaitBusReady(uint32_t timeoutMs, uint8_t index);

/* On-screen display */
TAVIX_API int32_t TAVIX_OsdEnableSet(int32_t enable, uint8_t index);
TAVIX_API int32_t TAVIX_OsdEnableGet(uint8_t* enable, uint8_t index);
TAVIX_API int32_t TAVIX_OsdReset(uint8_t index);
TAVIX_API int32_t TAVIX_OsdTimeSyncSet(const uint8_t* timeRecord8, uint8_t index);
TAVIX_API int32_t TAVIX_OsdTimeSyncGet(uint8_t* timeRecord8, uint8_t index);
TAVIX_API int32_t TAVIX_OsdStringSet(uint8_t slot, const uint8_t* string16, uint8_t index);
TAVIX_API int32_t TAVIX_OsdStringGet(uint8_t slot, uint8_t* string16, uint8_t index);
TAVIX_API int32_t TAVIX_OsdWindowSet(const uint8_t* window9, uint8_t index);
TAVIX_API int32_t TAVIX_OsdWindowGet(uint8_t* window9, uint8_t index);
TAVIX_API int32_t TAVIX_OsdHdrWrtie(uint8_t index);
TAVIX_API int32_t TAVIX_OsdColorSet(const uint8_t* color9, uint8_t index);
TAVIX_API int32_t TAVIX_OsdColorGet(uint8_t* color9, uint8_t index);

/* H.264 encoder unit (records as the encoder unit defines them) */
TAVIX_API int32_t TAVIX_H264RateCtrlModeGet(uint8_t* rateCtrl, uint8_t index);
TAVIX_API int32_t TAVIX_H264RateCtrlModeSet(const uint8_t* rateCtrl, uint8_t index);
TAVIX_API int32_t TAVIX_H264BitRateTargetGet(uint8_t* bitRate, uint8_t index);
TAVIX_API int32_t TAVIX_H264BitRateTargetSet(const uint8_t* bitRate, uint8_t index);
TAVIX_API int32_t TAVIX_H264QpStepsGet(uint8_t* qpSteps, uint8_t index);
TAVIX_API int32_t TAVIX_H264QpStepsSet(const uint8_t* qpSteps, uint8_t index);
TAVIX_API int32_t TAVIX_H264NextFrameTypeSet(const uint8_t* frameType, uint8_t index);
TAVIX_API int32_t TAVIX_H264Reset(const uint8_t* reset2, uint8_t index);
TAVIX_API int32_t TAVIX_GetH264CtrlVer(uint16_t* version, uint8_t index);

/* Identity and module information */
TAVIX_API int32_t TAVIX_GetPropPageCurVal(TAVIX_PROP_PAGE_CTRL* processingUnit13, TAVIX_PROP_PAGE_CTRL* cameraTerminal8,
                                          uint8_t index);
TAVIX_API int32_t TAVIX_GetModuleInfo(uint16_t* sensorApId, uint16_t* extFwVer, uint8_t* setfileVer12, uint8_t index);
TAVIX_API int32_t TAVIX_GetBackendInfo(uint8_t* signature4, uint8_t* partNo8, uint8_t index);
TAVIX_API int32_t TAVIX_GetFlashSize(uint32_t* romSize, uint8_t index);
TAVIX_API int32_t TAVIX_GetPidVid(uint16_t* vendorId, uint16_t* productId, uint8_t index);
TAVIX_API int32_t TAVIX_GetBcdDevice(uint16_t* bcdDevice, uint8_t index);
TAVIX_API int32_t TAVIX_GetXuCtrlVer(uint8_t* ctrlVer12, uint8_t index);

/* Where the cameras sit (beyond the original interface; hosts written for it never need these).
 *
 * A camera's port names the physical USB port it sits in, the same after a re-plug and after a
 * reboot and different for every port: on Linux the kernel's device name ("1-2.3": bus 1, root
 * port 2, hub port 3), on Windows a short form of the device's location path ("1400-2.3": the
 * host controller's PCI location, then the root port and the hub ports; behind PCI bridges the
 * location names each bridge, "1C00.0000-1"; a path of another shape is kept whole). Its
 * serial is its USB serial number, empty when it has none. An empty port: the system could not
 * tell.
 *
 * Texts are NUL-terminated UTF-8; a buffer of TAVIX_PLACE_TEXT_SIZE bytes always holds one. A
 * smaller buffer that cannot hold the text gets an empty text and the call returns 0. */
#define TAVIX_PLACE_TEXT_SIZE 256u

TAVIX_API int32_t TAVIX_GetDevPort(char* port, uint32_t size, uint8_t index);
TAVIX_API int32_t TAVIX_GetDevSerial(char* serial, uint32_t size, uint8_t index);
/* The cameras that were seen but are not held: the candidates of TAVIX_EnumDevs that were not
 * admitted (identification failed, the camera left during enumeration, ...) and the cameras
 * removed by TAVIX_DevsDelByPath (reason "left the bus", or "left the bus during its ROM probe;
 * the probe's pattern may remain in its ROM" when its EEPROM probe could not put back what it
 * changed). Each stays listed until an
 * enumeration sees its port again (the one that lists it anew, or admits it); TAVIX_FreeDevs
 * empties the list. Cameras of other makers are not listed. */
TAVIX_API int32_t TAVIX_GetNotAdmittedCount(uint32_t* count);
TAVIX_API int32_t TAVIX_GetNotAdmitted(uint32_t which, char* port, uint32_t portSize, char* serial,
                                       uint32_t serialSize, char* reason, uint32_t reasonSize);
/* The place of the device behind an interface path (a notice's dbcc_name, say); 0 when the
 * system cannot tell, the device having gone among others. */
TAVIX_API int32_t TAVIX_GetPlaceOfPath(const wchar_t* path, char* port, uint32_t portSize, char* serial,
                                       uint32_t serialSize);
/* Whether another program uses a registered camera now (beyond the original interface). A
 * camera is admitted only when no other program uses it, but one may start to between the
 * enumeration and the camera's next use: *inUse is 1 when another program streams from the
 * camera or holds it open, else 0; program names it ("name (pid N)", several joined by ", ")
 * where the system can tell, else is empty. Returns 0 when the index is not valid or program
 * is too small for the name (*inUse is still set). */
TAVIX_API int32_t TAVIX_GetDevInUse(int32_t* inUse, char* program, uint32_t size, uint8_t index);

/* The ROM size a firmware header names (beyond the original interface). The header is the 24
 * bytes at ROM address 0x40, offsets 0x40 to 0x57 of an image: its byte 6 (byte 22 when the
 * header's text carries "ED" or "AX") counts units of 512 bytes; 65536 bytes is the SPI flash,
 * any other size an EEPROM.
 *
 * Detection believes the header it finds in a camera's ROM. TAVIX_SetRomProbe(1) makes every
 * later TAVIX_QueryExtRom probe the part instead (EEPROM size, flash identity), so a camera
 * whose header names another ROM than it has can be found out and reflashed; 0 restores the
 * default. TAVIX_GetDevHeaderRomSize gives the size the camera's own header named at its last
 * detection, 0 when its ROM held no header of its chip. */
TAVIX_API int32_t TAVIX_GetHeaderRomSize(const uint8_t* header24, uint32_t* romSize);
TAVIX_API int32_t TAVIX_SetRomProbe(int32_t probe);
TAVIX_API int32_t TAVIX_GetDevHeaderRomSize(uint32_t* romSize, uint8_t index);

/* The image's identity and approval (beyond the original interface).
 *
 * TAVIX_GetBinSha256 gives the SHA-256 (32 bytes) of the bytes the last load handed its caller;
 * 0 when no load has succeeded yet or the last one failed.
 *
 * TAVIX_GetBinLength gives the length of the image the last load handed its caller, the one read
 * of the file through which it was opened, whether or not a camera is registered
 * (TAVIX_GetBinFileSize answers only while one is); 0 when no load has succeeded yet or the last
 * one failed. A host that checks or writes an image takes its length from here, never from
 * another look at the file by its name.
 *
 * TAVIX_VerifyBinSignature checks length bytes of an image against the detached minisign
 * signature file signaturePath (conventionally the image's name with ".minisig" added) and
 * trustedKeys, one or more minisign public keys (their base64 lines, separated by commas,
 * semicolons or spaces). 1 when the signature verifies against one of the keys: comment holds
 * its trusted comment (UTF-8). 0 otherwise, with the reason in words in reason: no signature,
 * signed by an unknown key, signature does not match, damaged signature file (empty, cut short,
 * another algorithm, over 1 MB, a trusted comment with control characters), the keys cannot be
 * read, or comment is too small for the trusted comment (8192 bytes always suffice: minisign's
 * verifier reads no longer one). The signature file is opened once, without waiting, and only a
 * regular file is read; every trusted key of the signature's key id is tried. Both of
 * minisign's kinds are checked: over the BLAKE2b-512 hash of the image ("ED") and over the image
 * itself ("Ed"). Texts are cut to their buffer and always end with a NUL. Windows builds
 * cannot check Ed25519 signatures yet and refuse every image, saying so. */
TAVIX_API int32_t TAVIX_GetBinSha256(uint8_t* digest32);
TAVIX_API int32_t TAVIX_GetBinLength(uint32_t* length);
TAVIX_API int32_t TAVIX_VerifyBinSignature(const uint8_t* image, uint32_t length, const wchar_t* signaturePath,
                                           const char* trustedKeys, char* comment, uint32_t commentSize, char* reason,
                                           uint32_t reasonSize);

/* A line that flashes each camera as it comes (beyond the original interface). Such a host
 * admits and removes cameras on its window thread while workers write others, so a camera must
 * never change under its index:
 *
 * TAVIX_SetKeepDevIndices(1) keeps every camera on its index while it is registered. A removal
 * (TAVIX_DevsDelByPath, TAVIX_DevsDelByIndex) leaves the index vacant, so calls with it fail with
 * 0, and moves no other camera; an admission (TAVIX_EnumDevs) takes the lowest vacant index.
 * TAVIX_GetDevCount then counts the indexes up to the highest one held. Registry changes are
 * then safe beside calls on other cameras from other threads; a camera itself must not be
 * removed while a call on it runs. 0 restores the compacting array (the default).
 *
 * TAVIX_QueryDevExtRom detects the ROM of one camera and tells its controller the ROM type, as
 * TAVIX_QueryExtRom does for every camera, leaving the others untouched; 0 when detection failed
 * (the camera's ROM size is then 0).
 *
 * TAVIX_GetDevKey gives the number the camera got at its admission, never given to another camera
 * in the process: a vacant index taken again by a new camera has a new key.
 *
 * TAVIX_GetDevIndexOfPath gives the index of the registered camera behind an interface path (a
 * removal notice's dbcc_name, matched as TAVIX_DevsDelByPath matches it) and removes nothing, so
 * a host can end what it does with that camera before it lets go of it; 0 when none is held. */
TAVIX_API int32_t TAVIX_SetKeepDevIndices(int32_t keep);
TAVIX_API int32_t TAVIX_QueryDevExtRom(uint8_t index);
TAVIX_API int32_t TAVIX_GetDevKey(uint32_t* key, uint8_t index);
TAVIX_API int32_t TAVIX_GetDevIndexOfPath(uint8_t* index, const wchar_t* path);
/* TAVIX_AdmitDevOfPath admits the one camera behind an arrival's interface path, asking no other
 * camera anything, so a host may admit each arrival on a thread of its own while others are
 * written: 1 with *index when the camera is held (admitted now, or already); 0 with the reason in
 * reason (UTF-8, "registry full", "left during enumeration", "identification failed", ...) when
 * it is not. Cameras not admitted this way are not put on the not-admitted list.
 *
 * TAVIX_GetNotAdmittedPath gives the interface path of an entry of the not-admitted list (empty
 * when not known), so a host can admit that camera later with TAVIX_AdmitDevOfPath (one refused
 * for a full registry, once a camera has gone). */
TAVIX_API int32_t TAVIX_AdmitDevOfPath(const wchar_t* path, uint8_t* index, char* reason, uint32_t reasonSize);
TAVIX_API int32_t TAVIX_GetNotAdmittedPath(uint32_t which, wchar_t* path, uint32_t pathChars);

#endif /* LUMO_SDK_H */
