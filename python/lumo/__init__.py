"""lumo: cameras of the Lumo controller family from Python, over LumoSDK's C interface (ctypes).

    import lumo
    for camera in lumo.cameras():
        print(camera.identity())

The library is found through $LUMO_SDK_LIBRARY, beside this package, or by the system's loader
(libLumoSDK.so.1). LUMO_WORLD=emu:<line file> selects an emulated line, as for every Lumo program;
it is read at the first call that needs cameras.

The library serves one process-wide registry of cameras. Calls on different cameras may run on
different threads at once; calls on one camera must come from one thread at a time; cameras(),
free() and Camera.remove() must not overlap with any other call.
"""

import ctypes
import os
import stat

from . import _library
from ._camera import PLACE_TEXT_SIZE, Camera, Identity, NotAdmitted, call, place_buffer, place_text
from ._errors import LumoError, SignatureError, VerifyError

__all__ = ["Camera", "Identity", "LumoError", "NotAdmitted", "SignatureError", "VerifyError", "cameras", "crc16",
           "device_count", "free", "header_rom_size", "image_sha256", "index_of_path", "keep_indices", "library_path",
           "load_image", "not_admitted", "set_rom_probe", "verify_image", "MAX_IMAGE_SIZE"]
__version__ = "1.1.1000"

MAX_IMAGE_SIZE = 65536


def library_path():
    """The file the library was loaded from."""
    return _library.path()


def device_count():
    count = ctypes.c_uint8()
    _library.load().TAVIX_GetDevCount(ctypes.byref(count))
    return count.value


def cameras():
    """Enumerates (cameras not yet registered join; registered ones keep their index), detects
    every camera's ROM and returns one Camera per registered index: [] when there is none. An
    enumeration that failed while cameras are registered raises LumoError, since the cameras
    may not all have been looked at."""
    enumerated = _library.load().TAVIX_EnumDevs()
    count = device_count()
    if not enumerated and count:
        raise LumoError("TAVIX_EnumDevs", f"failed with {count} cameras registered")
    if count:
        call("TAVIX_QueryExtRom")
    return [Camera(i) for i in range(count)]


def not_admitted():
    """The cameras of the family that cameras() saw but did not admit, as NotAdmitted(port,
    serial, reason); each stays listed until an enumeration sees its port again. Cameras of
    other makers are not among them. free() empties the list."""
    count = ctypes.c_uint32()
    call("TAVIX_GetNotAdmittedCount", ctypes.byref(count))
    found = []
    for which in range(count.value):
        port, serial, reason = place_buffer(), place_buffer(), place_buffer()
        call("TAVIX_GetNotAdmitted", which, port, PLACE_TEXT_SIZE, serial, PLACE_TEXT_SIZE, reason, PLACE_TEXT_SIZE,
             detail=f"entry {which}")
        found.append(NotAdmitted(place_text(port), place_text(serial), place_text(reason)))
    return found


def free():
    """Closes and forgets every registered camera (no-op when none is registered)."""
    if device_count():
        call("TAVIX_FreeDevs")


def crc16(data):
    """The image checksum (CRC-16/CMS) of the bytes."""
    data = bytes(data)
    buf = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
    return _library.load().TAVIX_CRC16Calculate(buf, len(data)) & 0xFFFF


def load_image(path, skip_checks=False):
    """Loads a ".bin" firmware image as LumoMP does: a multiple of 512 bytes up to 64 KB whose
    chip signature matches camera 0 (skip_checks drops both tests, not the 64 KB limit).
    Returns the image's bytes: the one read of the file the load made, its length included."""
    buf = (ctypes.c_uint8 * MAX_IMAGE_SIZE)()
    call("TAVIX_LoadBinFileFromPath", buf, os.fspath(path), 1 if skip_checks else 0, detail=os.fspath(path))
    size = ctypes.c_uint32()
    call("TAVIX_GetBinLength", ctypes.byref(size), detail="no image loaded")
    return bytes(buf[:size.value])


def image_sha256():
    """The SHA-256 (32 bytes) of the image the last load_image() gave."""
    digest = (ctypes.c_uint8 * 32)()
    call("TAVIX_GetBinSha256", digest, detail="no image loaded")
    return bytes(digest)


def _read_regular_file(path):
    """A file's bytes, read through one descriptor opened without waiting: only a regular file
    (a FIFO or a device in its place raises OSError at once)."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) |
                 getattr(os, "O_BINARY", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(f"{os.fsdecode(path)} is not a regular file")
        chunks = []
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
    finally:
        os.close(fd)


def _signature_name(path):
    """The signature's file name as the library takes it (text) for the image's name as given."""
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return path + ".minisig"


def verify_image(path, trusted_keys, data=None):
    """Checks the image at path against its minisign signature, path + ".minisig", and the
    trusted keys (minisign public keys as text: their base64 lines, or one text of them separated
    by commas; never a file's name). Returns the signature's trusted comment; raises
    SignatureError with the reason (no signature, signed by an unknown key, signature does not
    match, damaged signature file). data: the image's bytes when they are already read (then
    those bytes are checked). path is a str or bytes, as the system names the file (bytes that
    are not UTF-8 included); a path holding a NUL byte raises ValueError."""
    path = os.fspath(path)
    if ("\0" if isinstance(path, str) else b"\0") in path:
        raise ValueError("a path holding a NUL byte names no file")
    if data is None:
        data = _read_regular_file(path)
    data = bytes(data)
    keys = trusted_keys if isinstance(trusted_keys, str) else ",".join(trusted_keys)
    buf = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
    comment = ctypes.create_string_buffer(8192)
    reason = ctypes.create_string_buffer(512)
    lib = _library.load()
    signature = os.fsencode(path) + b".minisig"
    fd = None
    if os.name == "posix":
        # The signature file is opened here by the name the system has for it (any bytes), without
        # waiting on a FIFO, and the library reads that very file through the descriptor.
        try:
            fd = os.open(signature, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
        except FileNotFoundError:
            fd = None
        if fd is None:
            # Nothing to read: the library still judges the keys first, then says there is no signature.
            lib.TAVIX_VerifyBinSignature(buf, len(data), "", keys.encode("utf-8"), comment, len(comment), reason,
                                         len(reason))
            why = reason.value.decode("utf-8", "replace")
            raise SignatureError(path, why if "trusted keys" in why else "no signature")
        name = f"/proc/self/fd/{fd}"
    else:
        name = _signature_name(path)
    try:
        ok = lib.TAVIX_VerifyBinSignature(buf, len(data), name, keys.encode("utf-8"), comment, len(comment), reason,
                                          len(reason))
    finally:
        if fd is not None:
            os.close(fd)
    if not ok:
        raise SignatureError(path, reason.value.decode("utf-8", "replace"))
    return comment.value.decode("utf-8", "replace")


def set_rom_probe(on=True):
    """From the next cameras() on, detection probes each camera's part (EEPROM size, flash
    identity) instead of believing the firmware header in its ROM; False restores the default."""
    call("TAVIX_SetRomProbe", 1 if on else 0)


def keep_indices(on=True):
    """From now on every camera keeps its index while it is registered: a removal leaves the
    index vacant instead of moving the cameras behind it; False restores the compacting array."""
    call("TAVIX_SetKeepDevIndices", 1 if on else 0)


def index_of_path(path):
    """The index of the registered camera behind an interface path (a removal notice's), or None;
    nothing is removed."""
    index = ctypes.c_uint8()
    if _library.load().TAVIX_GetDevIndexOfPath(ctypes.byref(index), path) == 0:
        return None
    return index.value


def header_rom_size(image):
    """The ROM size in bytes that an image's firmware header (offsets 0x40 to 0x57) names:
    65536 is the SPI flash, anything else an EEPROM of that size."""
    image = bytes(image)
    if len(image) < 0x58:
        raise ValueError(f"an image of {len(image)} bytes holds no firmware header")
    header = (ctypes.c_uint8 * 24).from_buffer_copy(image[0x40:0x58])
    size = ctypes.c_uint32()
    call("TAVIX_GetHeaderRomSize", header, ctypes.byref(size))
    return size.value
