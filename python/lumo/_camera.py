"""Cameras as objects over the TAVIX_* exports. Every failed call raises LumoError."""

import ctypes
from dataclasses import dataclass

from . import _library
from ._errors import LumoError, VerifyError

ADDRESS_SPACE = 0x10000  # every memory space is addressed with 16 bits
PLACE_TEXT_SIZE = 256  # TAVIX_PLACE_TEXT_SIZE: every port, serial number and reason fits


def call(name, *args, detail=""):
    """Calls one export; a 0 result raises LumoError naming it."""
    if not getattr(_library.load(), name)(*args):
        raise LumoError(name, detail)


def _buffer(data):
    data = bytes(data)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0"), len(data)


def check_byte(value, what):
    """An 8-bit argument (camera index, sector, slot): ctypes would cut a larger one silently."""
    if not 0 <= value <= 0xFF:
        raise ValueError(f"{what} {value} is outside 0..255")
    return value


def _check_range(address, length):
    if not 0 <= address < ADDRESS_SPACE:
        raise ValueError(f"address 0x{address:X} is outside 0..0xFFFF")
    if length < 1:
        raise ValueError("length must be at least 1")
    if address + length > ADDRESS_SPACE:
        raise ValueError(f"0x{address:X} + {length} bytes runs past 0xFFFF")


@dataclass(frozen=True)
class Identity:
    index: int
    vendor_id: int
    product_id: int
    bcd_device: int
    signature: bytes  # the chip signature, 4 bytes
    part_number: str  # e.g. "QT7421"
    rom_size: int  # bytes; 0 when the ROM was not detected
    sensor_ap_id: int
    ext_fw_version: int
    setfile_version: str
    xu_ctrl_version: bytes  # 12 bytes: the control-version record ("XU", "EM" prefixes)


@dataclass(frozen=True)
class NotAdmitted:
    """A camera of the family that was seen but is not held."""

    port: str  # the USB port it was seen in; "" when the system could not tell
    serial: str  # its USB serial number; "" when it has none
    reason: str  # e.g. "identification failed", "left during enumeration"


def place_buffer():
    return ctypes.create_string_buffer(PLACE_TEXT_SIZE)


def place_text(buffer):
    """A place text as the library wrote it (UTF-8)."""
    return buffer.value.decode("utf-8", "replace")


class MemorySpace:
    """Controller registers, sensor registers, MCU data or MCU code memory of one camera."""

    def __init__(self, camera, read_export, write_export=None):
        self._camera = camera
        self._read = read_export
        self._write = write_export

    def read(self, address, length):
        _check_range(address, length)
        buf = (ctypes.c_uint8 * length)()
        call(self._read, address, length, buf, self._camera.index,
             detail=self._camera.where(address, length))
        return bytes(buf)

    def write(self, address, data):
        if self._write is None:
            raise TypeError("this memory space is read-only")
        buf, length = _buffer(data)
        _check_range(address, length)
        call(self._write, address, length, buf, self._camera.index,
             detail=self._camera.where(address, length))


class Rom(MemorySpace):
    """The firmware ROM (SPI flash or I2C EEPROM) behind the controller."""

    def __init__(self, camera):
        super().__init__(camera, "TAVIX_ExtRomRead", "TAVIX_ExtRomWrite")

    @property
    def size(self):
        value = ctypes.c_uint32()
        call("TAVIX_GetFlashSize", ctypes.byref(value), self._camera.index, detail=self._camera.where())
        return value.value

    @property
    def header_size(self):
        """The ROM size the firmware header in this ROM named at detection; 0 when it holds no
        header of the camera's chip. It differs from size only when parts are probed
        (lumo.set_rom_probe)."""
        value = ctypes.c_uint32()
        call("TAVIX_GetDevHeaderRomSize", ctypes.byref(value), self._camera.index, detail=self._camera.where())
        return value.value

    def detect(self):
        """Detects this camera's ROM again and tells its controller the ROM type, leaving every
        other camera untouched."""
        call("TAVIX_QueryDevExtRom", self._camera.index, detail=self._camera.where())

    def _check_fits(self, address, length):
        size = self.size
        if size == 0 or size == 0xFFFFFFFF:
            raise LumoError("TAVIX_QueryExtRom", self._camera.where() + ": ROM not detected")
        if address + length > size:
            raise ValueError(f"0x{address:X} + {length} bytes runs past the {size}-byte ROM")

    def read(self, address, length):
        _check_range(address, length)
        self._check_fits(address, length)
        return super().read(address, length)

    def write(self, address, data, verify=True):
        """Writes the bytes (the area must be erased and unprotected). With verify (the
        default) reads them back and raises VerifyError at the first byte that differs."""
        data = bytes(data)
        _check_range(address, len(data))
        self._check_fits(address, len(data))
        super().write(address, data)
        if verify:
            back = super().read(address, len(data))
            for offset, (wrote, read) in enumerate(zip(data, back)):
                if wrote != read:
                    raise VerifyError(self._camera.index, address + offset, wrote, read)

    def protect(self, on=True):
        """Restores (True) or lifts (False) the ROM's write protection."""
        call("TAVIX_ExtRomWriteEnable", 0 if on else 1, self._camera.index, detail=self._camera.where())

    def erase(self):
        """Erases the whole ROM. An SPI flash is busy afterwards until wait() returns; an
        I2C EEPROM needs no erase before a write, and after one it goes on filling its pages
        with 0xFF for a while that wait() cannot see (writes meanwhile are lost, which the
        read-back of write() reports)."""
        call("TAVIX_EraseAll", self._camera.index, detail=self._camera.where())

    def erase_sector(self, number=None, address=None):
        """Erases one sector, named by its number or by an address inside it."""
        self._erase("Sector", number, address)

    def erase_block(self, number=None, address=None):
        """Erases one block, named by its number or by an address inside it."""
        self._erase("Block", number, address)

    def _erase(self, unit, number, address):
        if (number is None) == (address is None):
            raise ValueError("give either number or address")
        if number is not None:
            check_byte(number, unit.lower())
            call(f"TAVIX_SpiCmd{unit}EraseById", number, self._camera.index, detail=self._camera.where())
        else:
            _check_range(address, 1)
            call(f"TAVIX_SpiCmd{unit}EraseByAddr", address, self._camera.index,
                 detail=self._camera.where(address))

    def wait(self, timeout_ms=3000):
        """Waits until the SPI flash is no longer busy (0 waits without limit)."""
        call("TAVIX_SpiWaitBusReady", timeout_ms, self._camera.index, detail=self._camera.where())


class _Records:
    """Fixed-size records read and written whole, as bytes."""

    def __init__(self, camera):
        self._camera = camera

    def _get(self, export, size, prefix=b""):
        buf = (ctypes.c_uint8 * size).from_buffer_copy(prefix.ljust(size, b"\0"))
        call(export, buf, self._camera.index, detail=self._camera.where())
        return bytes(buf)

    def _set(self, export, size, record):
        record = bytes(record)
        if len(record) != size:
            raise ValueError(f"{export} takes a {size}-byte record, not {len(record)} bytes")
        call(export, _buffer(record)[0], self._camera.index, detail=self._camera.where())


class Osd(_Records):
    """The on-screen display (cameras whose control version carries "XU")."""

    @property
    def enabled(self):
        value = ctypes.c_uint8()
        call("TAVIX_OsdEnableGet", ctypes.byref(value), self._camera.index, detail=self._camera.where())
        return bool(value.value)

    @enabled.setter
    def enabled(self, on):
        call("TAVIX_OsdEnableSet", 1 if on else 0, self._camera.index, detail=self._camera.where())

    def reset(self):
        call("TAVIX_OsdReset", self._camera.index, detail=self._camera.where())

    def hdr_write(self):
        call("TAVIX_OsdHdrWrtie", self._camera.index, detail=self._camera.where())

    def string(self, slot):
        check_byte(slot, "slot")
        buf = (ctypes.c_uint8 * 16)()
        call("TAVIX_OsdStringGet", slot, buf, self._camera.index, detail=self._camera.where())
        return bytes(buf)

    def set_string(self, slot, record16):
        record16 = bytes(record16)
        if len(record16) != 16:
            raise ValueError(f"an OSD string record has 16 bytes, not {len(record16)}")
        call("TAVIX_OsdStringSet", check_byte(slot, "slot"), _buffer(record16)[0], self._camera.index, detail=self._camera.where())

    time_sync = property(lambda s: s._get("TAVIX_OsdTimeSyncGet", 8),
                         lambda s, r: s._set("TAVIX_OsdTimeSyncSet", 8, r), doc="8-byte time record")
    window = property(lambda s: s._get("TAVIX_OsdWindowGet", 9),
                      lambda s, r: s._set("TAVIX_OsdWindowSet", 9, r), doc="9-byte window record")
    color = property(lambda s: s._get("TAVIX_OsdColorGet", 9),
                     lambda s, r: s._set("TAVIX_OsdColorSet", 9, r), doc="9-byte colour record")


class H264(_Records):
    """The H.264 encoder unit (cameras that have it); records as the unit defines them."""

    @property
    def version(self):
        value = ctypes.c_uint16()
        call("TAVIX_GetH264CtrlVer", ctypes.byref(value), self._camera.index, detail=self._camera.where())
        return value.value

    rate_control = property(lambda s: s._get("TAVIX_H264RateCtrlModeGet", 4),
                            lambda s, r: s._set("TAVIX_H264RateCtrlModeSet", 4, r), doc="4-byte rate-control record")
    bit_rate = property(lambda s: s._get("TAVIX_H264BitRateTargetGet", 12),
                        lambda s, r: s._set("TAVIX_H264BitRateTargetSet", 12, r), doc="12-byte bit-rate record")

    def qp_steps(self, frame_type):
        """The 6-byte QP-steps record of one frame type."""
        return self._get("TAVIX_H264QpStepsGet", 6, bytes([0, 0, check_byte(frame_type, "frame type")]))

    def set_qp_steps(self, record6):
        self._set("TAVIX_H264QpStepsSet", 6, record6)

    def next_frame_type(self, record4):
        self._set("TAVIX_H264NextFrameTypeSet", 4, record4)

    def reset(self, record2):
        self._set("TAVIX_H264Reset", 2, record2)


class Camera:
    """One registered camera, addressed by its registry index. Removing a camera moves every
    camera behind it one index down: take fresh objects from lumo.cameras() after a change."""

    def __init__(self, index):
        self.index = check_byte(index, "camera index")
        self.registers = MemorySpace(self, "TAVIX_RegRead", "TAVIX_RegWrite")
        self.sensor = MemorySpace(self, "TAVIX_SensorRegRead", "TAVIX_SensorRegWrite")
        self.mcu_data = MemorySpace(self, "TAVIX_McuDataRead", "TAVIX_McuDataWrite")
        self.mcu_code = MemorySpace(self, "TAVIX_McuCodeRead")
        self.rom = Rom(self)
        self.osd = Osd(self)
        self.h264 = H264(self)

    def __repr__(self):
        return f"<lumo.Camera {self.index}>"

    def where(self, address=None, length=None):
        text = f"camera {self.index}"
        if address is not None:
            text += f", address 0x{address:X}"
        if length is not None:
            text += f", {length} bytes"
        return text

    @property
    def port(self):
        """The USB port the camera sits in, named by the system ("1-2.3" on Linux, "1400-2.3" on
        Windows) and the same after a re-plug; "" when the system could not tell."""
        return self._place_text("TAVIX_GetDevPort")

    @property
    def serial(self):
        """The camera's USB serial number; "" when it has none."""
        return self._place_text("TAVIX_GetDevSerial")

    @property
    def key(self):
        """The number the camera got at its admission, never given to another camera in the
        process: a camera that took a vacated index has another key."""
        value = ctypes.c_uint32()
        call("TAVIX_GetDevKey", ctypes.byref(value), self.index, detail=self.where())
        return value.value

    @property
    def used_by(self):
        """None when no other program uses the camera now; else the program that streams from it
        or holds it open ("name (pid N)"), "" when the system cannot tell which."""
        in_use, buffer = ctypes.c_int32(), place_buffer()
        call("TAVIX_GetDevInUse", ctypes.byref(in_use), buffer, PLACE_TEXT_SIZE, self.index, detail=self.where())
        return place_text(buffer) if in_use.value else None

    def _place_text(self, export):
        buffer = place_buffer()
        call(export, buffer, PLACE_TEXT_SIZE, self.index, detail=self.where())
        return place_text(buffer)

    def identity(self):
        i, where = self.index, self.where()
        vid, pid, bcd = ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16()
        signature, part = (ctypes.c_uint8 * 4)(), (ctypes.c_uint8 * 8)()
        ap_id, ext_fw, setfile = ctypes.c_uint16(), ctypes.c_uint16(), (ctypes.c_uint8 * 12)()
        ctrl_ver = (ctypes.c_uint8 * 12)()
        call("TAVIX_GetPidVid", ctypes.byref(vid), ctypes.byref(pid), i, detail=where)
        call("TAVIX_GetBcdDevice", ctypes.byref(bcd), i, detail=where)
        call("TAVIX_GetBackendInfo", signature, part, i, detail=where)
        call("TAVIX_GetModuleInfo", ctypes.byref(ap_id), ctypes.byref(ext_fw), setfile, i, detail=where)
        call("TAVIX_GetXuCtrlVer", ctrl_ver, i, detail=where)
        return Identity(index=i, vendor_id=vid.value, product_id=pid.value, bcd_device=bcd.value,
                        signature=bytes(signature), part_number=_text(part), rom_size=self.rom.size,
                        sensor_ap_id=ap_id.value, ext_fw_version=ext_fw.value, setfile_version=_text(setfile),
                        xu_ctrl_version=bytes(ctrl_ver))

    def property_pages(self):
        """The current processing-unit (13) and camera-terminal (8) values, as lists of dicts
        (Enable, Min, Max, Step, Default, Flags, Val)."""
        pu = (_library.PropPageCtrl * 13)()
        ct = (_library.PropPageCtrl * 8)()
        for record in list(pu) + list(ct):
            record.Enable = 1
        call("TAVIX_GetPropPageCurVal", pu, ct, self.index, detail=self.where())
        fields = [name for name, _ in _library.PropPageCtrl._fields_]
        as_dicts = lambda records: [{f: getattr(r, f) for f in fields} for r in records]  # noqa: E731
        return as_dicts(pu), as_dicts(ct)

    def reset(self):
        """Resets the camera: it leaves the bus and comes back as a new arrival."""
        _library.load().TAVIX_DeviceReset(self.index)

    def remove(self):
        """Takes the camera out of the registry (the cameras behind it move one index down)."""
        call("TAVIX_DevsDelByIndex", self.index, detail=self.where())


def _text(raw):
    return bytes(raw).split(b"\0", 1)[0].decode("latin-1")
