"""Finding and loading libLumoSDK, and the C prototypes of the exports the package uses."""

import ctypes
import os
import threading
from ctypes import POINTER, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_void_p, c_wchar_p

SONAME = "libLumoSDK.so.1"
ENV_VARIABLE = "LUMO_SDK_LIBRARY"

_u8p = POINTER(c_uint8)
_u16p = POINTER(c_uint16)
_u32p = POINTER(c_uint32)


class PropPageCtrl(ctypes.Structure):
    """One property-page value record (28 bytes)."""

    _fields_ = [(name, c_int32) for name in ("Enable", "Min", "Max", "Step", "Default", "Flags", "Val")]


# name: (result type, argument types). Records and buffers travel as byte pointers.
_PROTOTYPES = {
    "TAVIX_LoadBinFileFromPath": (c_int32, [_u8p, c_wchar_p, c_int32]),
    "TAVIX_CRC16Calculate": (c_uint32, [_u8p, c_uint32]),
    "TAVIX_GetBinFileSize": (c_int32, [_u32p]),
    "TAVIX_GetBinSha256": (c_int32, [_u8p]),
    "TAVIX_GetBinLength": (c_int32, [_u32p]),
    "TAVIX_VerifyBinSignature": (c_int32, [_u8p, c_uint32, c_wchar_p, ctypes.c_char_p, ctypes.c_char_p, c_uint32,
                                           ctypes.c_char_p, c_uint32]),
    "TAVIX_EnumDevs": (c_int32, []),
    "TAVIX_FreeDevs": (c_int32, []),
    "TAVIX_QueryExtRom": (c_int32, []),
    "TAVIX_DevsDelByIndex": (c_int32, [c_uint8]),
    "TAVIX_GetDevCount": (None, [_u8p]),
    "TAVIX_ExtRomWriteEnable": (c_int32, [c_int32, c_uint8]),
    "TAVIX_EraseAll": (c_int32, [c_uint8]),
    "TAVIX_SpiCmdSectorEraseById": (c_int32, [c_uint8, c_uint8]),
    "TAVIX_SpiCmdSectorEraseByAddr": (c_int32, [c_uint16, c_uint8]),
    "TAVIX_SpiCmdBlockEraseById": (c_int32, [c_uint8, c_uint8]),
    "TAVIX_SpiCmdBlockEraseByAddr": (c_int32, [c_uint16, c_uint8]),
    "TAVIX_DeviceReset": (None, [c_uint8]),
    "TAVIX_SpiWaitBusReady": (c_int32, [c_uint32, c_uint8]),
    "TAVIX_OsdEnableSet": (c_int32, [c_int32, c_uint8]),
    "TAVIX_OsdEnableGet": (c_int32, [_u8p, c_uint8]),
    "TAVIX_OsdReset": (c_int32, [c_uint8]),
    "TAVIX_OsdHdrWrtie": (c_int32, [c_uint8]),
    "TAVIX_OsdStringSet": (c_int32, [c_uint8, _u8p, c_uint8]),
    "TAVIX_OsdStringGet": (c_int32, [c_uint8, _u8p, c_uint8]),
    "TAVIX_GetPropPageCurVal": (c_int32, [POINTER(PropPageCtrl), POINTER(PropPageCtrl), c_uint8]),
    "TAVIX_GetModuleInfo": (c_int32, [_u16p, _u16p, _u8p, c_uint8]),
    "TAVIX_GetBackendInfo": (c_int32, [_u8p, _u8p, c_uint8]),
    "TAVIX_GetFlashSize": (c_int32, [_u32p, c_uint8]),
    "TAVIX_GetPidVid": (c_int32, [_u16p, _u16p, c_uint8]),
    "TAVIX_GetBcdDevice": (c_int32, [_u16p, c_uint8]),
    "TAVIX_GetXuCtrlVer": (c_int32, [_u8p, c_uint8]),
    "TAVIX_GetH264CtrlVer": (c_int32, [_u16p, c_uint8]),
    "TAVIX_GetDevPort": (c_int32, [c_char_p, c_uint32, c_uint8]),
    "TAVIX_GetDevSerial": (c_int32, [c_char_p, c_uint32, c_uint8]),
    "TAVIX_GetNotAdmittedCount": (c_int32, [_u32p]),
    "TAVIX_GetNotAdmitted": (c_int32, [c_uint32, c_char_p, c_uint32, c_char_p, c_uint32, c_char_p, c_uint32]),
    "TAVIX_GetPlaceOfPath": (c_int32, [c_wchar_p, c_char_p, c_uint32, c_char_p, c_uint32]),
    "TAVIX_GetHeaderRomSize": (c_int32, [_u8p, _u32p]),
    "TAVIX_SetRomProbe": (c_int32, [c_int32]),
    "TAVIX_GetDevHeaderRomSize": (c_int32, [_u32p, c_uint8]),
    "TAVIX_GetDevInUse": (c_int32, [POINTER(c_int32), c_char_p, c_uint32, c_uint8]),
    "TAVIX_SetKeepDevIndices": (c_int32, [c_int32]),
    "TAVIX_QueryDevExtRom": (c_int32, [c_uint8]),
    "TAVIX_GetDevKey": (c_int32, [_u32p, c_uint8]),
    "TAVIX_GetDevIndexOfPath": (c_int32, [POINTER(c_uint8), c_wchar_p]),
    "TAVIX_AdmitDevOfPath": (c_int32, [c_wchar_p, POINTER(c_uint8), c_char_p, c_uint32]),
    "TAVIX_GetNotAdmittedPath": (c_int32, [c_uint32, c_wchar_p, c_uint32]),
}
# (address, length, buffer, index) for every memory space.
for _name in ("ExtRomRead", "ExtRomWrite", "RegRead", "RegWrite", "SensorRegRead", "SensorRegWrite",
              "McuDataRead", "McuDataWrite", "McuCodeRead"):
    _PROTOTYPES["TAVIX_" + _name] = (c_int32, [c_uint16, c_uint32, _u8p, c_uint8])
# (record, index) for the fixed-size OSD and H.264 records.
for _name in ("OsdTimeSyncSet", "OsdTimeSyncGet", "OsdWindowSet", "OsdWindowGet", "OsdColorSet", "OsdColorGet",
              "H264RateCtrlModeGet", "H264RateCtrlModeSet", "H264BitRateTargetGet", "H264BitRateTargetSet",
              "H264QpStepsGet", "H264QpStepsSet", "H264NextFrameTypeSet", "H264Reset"):
    _PROTOTYPES["TAVIX_" + _name] = (c_int32, [_u8p, c_uint8])


def candidates():
    """The places tried, in order: $LUMO_SDK_LIBRARY (only it, when set), the library beside
    the package, then the system's loader search (LD_LIBRARY_PATH, ld.so.cache) by SONAME."""
    explicit = os.environ.get(ENV_VARIABLE)
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(here, SONAME), os.path.join(here, "libLumoSDK.so"), SONAME]


_lock = threading.Lock()
_loaded = None


def load():
    """The loaded library (loaded once per process) with its prototypes set."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _open()
        return _loaded


def _open():
    tried = []
    for place in candidates():
        if os.sep in place and not os.path.exists(place):
            tried.append(f"{place}: no such file")
            continue
        try:
            lib = ctypes.CDLL(place)
        except OSError as e:
            tried.append(str(e))
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        return lib
    raise OSError("LumoSDK not found (set LUMO_SDK_LIBRARY to the library's path): " + "; ".join(tried))


def path():
    """The file the process loaded the library from."""
    lib = load()
    info = _DlInfo()
    if _dladdr(ctypes.cast(lib.TAVIX_EnumDevs, c_void_p), ctypes.byref(info)) and info.dli_fname:
        return os.path.realpath(info.dli_fname.decode())
    return lib._name


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", c_void_p)]


_dladdr = ctypes.CDLL(None).dladdr
_dladdr.restype = ctypes.c_int
_dladdr.argtypes = [c_void_p, POINTER(_DlInfo)]
