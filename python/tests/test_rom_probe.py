"""The ROM size a firmware header names, and detection that probes the part behind a header that
names another ROM."""

import os
import subprocess
import sys

import pytest

import lumo
from conftest import PYTHON_DIR


def _image(rom_bytes, text=b"ED"):
    image = bytearray(b"\x11" * 2048)
    image[0x40:0x40 + len(text) + 1] = text + b"\x00"
    image[0x46] = image[0x56] = rom_bytes // 512
    return bytes(image)


def test_header_rom_size():
    assert lumo.header_rom_size(_image(65536)) == 65536
    assert lumo.header_rom_size(_image(2048)) == 2048
    other = bytearray(_image(2048, b"CA"))
    other[0x56] = 0x80  # byte 22 counts only for headers that carry "ED" or "AX"
    assert lumo.header_rom_size(other) == 2048
    with pytest.raises(ValueError):
        lumo.header_rom_size(b"\xff" * 0x57)


def test_probe_finds_the_eeprom_behind_a_header_naming_a_flash(tmp_path):
    (tmp_path / "lie.bin").write_bytes(_image(65536))
    line = tmp_path / "line.ini"
    line.write_text("[camera 1]\nchip = QT7421\nrom = eeprom:2048\nimage = lie.bin\n")
    # A fresh interpreter: the library reads its line once per process.
    code = ("import lumo\n"
            "cam = lumo.cameras()[0]\n"
            "print(cam.rom.size, cam.rom.header_size)\n"
            "lumo.set_rom_probe()\n"
            "cam = lumo.cameras()[0]\n"
            "print(cam.rom.size, cam.rom.header_size)\n"
            "lumo.free()\n")
    env = dict(os.environ, LUMO_WORLD=f"emu:{line}", PYTHONPATH=PYTHON_DIR)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["65536 65536", "2048 65536"]
