"""The emulated line every test runs on, and the library under test.

The library reads LUMO_WORLD at the first call that needs cameras, so the line is written and
selected before the package is imported. The library is $LUMO_SDK_LIBRARY, else the one of a
plain build in build-pkg/ of this checkout."""

import os
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.dirname(HERE)
REPO = os.path.dirname(PYTHON_DIR)

# camera index: (section, expected part number, ROM size, control-version prefixes, driver)
LINE = [
    ("camera 1", "QT7421", 65536, "none", "class"),
    ("camera 2", "QT7421", 65536, "XU", "class"),
    ("camera 3", "QT7233", 4096, "XU,EM", "maker"),
]
# camera index: (port, serial number) as the line gives them; no port: the line's default, "1-<n>"
PLACES = [("1-1.3", "ABC123"), (None, None), ("2-4", "\u00c47")]


def _write_line(folder):
    path = os.path.join(folder, "line.ini")
    with open(path, "w", encoding="utf-8") as f:
        f.write("[line]\nromdir = roms\n")
        for n, (section, chip, rom_size, ctrl, driver) in enumerate(LINE):
            rom = "spi:WINBOND W25X10CL" if rom_size == 65536 else f"eeprom:{rom_size}"
            f.write(f"\n[{section}]\nchip = {chip}\nctrl = {ctrl}\nrom = {rom}\ndriver = {driver}\n"
                    f"pid = 0x{0x7420 + n:04X}\n")
            port, serial = PLACES[n]
            f.write(f"port = {port}\n" if port else "")
            f.write(f"serial = {serial}\n" if serial else "")
    return path


_folder = tempfile.mkdtemp(prefix="lumo-pytest-")
LINE_FILE = _write_line(_folder)
os.environ["LUMO_WORLD"] = "emu:" + LINE_FILE
if not os.environ.get("LUMO_SDK_LIBRARY"):
    os.environ["LUMO_SDK_LIBRARY"] = os.path.join(REPO, "build-pkg", "lib", "libLumoSDK.so.1")
sys.path.insert(0, PYTHON_DIR)

import lumo  # noqa: E402


@pytest.fixture(scope="session")
def cams():
    found = lumo.cameras()
    assert len(found) == len(LINE)
    yield found
    lumo.free()


@pytest.fixture
def camera(cams):
    return cams[0]


@pytest.fixture
def xu_camera(cams):
    return cams[1]
