"""Cameras of an emulated line through the bindings: identity, memory spaces, the ROM with its
protection and read-back, OSD and H.264 records, and the errors that name the failing call."""

import pytest

import lumo
from conftest import LINE


@pytest.mark.parametrize("index", range(len(LINE)))
def test_identity(cams, index):
    _, chip, rom_size, ctrl, _ = LINE[index]
    ident = cams[index].identity()
    assert (ident.index, ident.vendor_id, ident.product_id) == (index, 0x2E1A, 0x7420 + index)
    assert (ident.part_number, ident.rom_size, ident.bcd_device) == (chip, rom_size, 0x0100)
    assert ident.signature[:2] == (b"ED" if chip == "QT7421" else b"CK")
    assert (ident.xu_ctrl_version[:2] == b"XU") == ("XU" in ctrl)
    assert ident.setfile_version == "SF01.00.02"


@pytest.mark.parametrize("space", ["registers", "sensor", "mcu_data"])
def test_memory_space_round_trip(cams, space):
    for cam in cams:
        mem = getattr(cam, space)
        data = bytes([0x5A, cam.index, 0xA5]) * 11  # more than one 8-byte piece
        mem.write(0x40, data)
        assert mem.read(0x40, len(data)) == data


def test_mcu_code_is_read_only(camera):
    assert len(camera.mcu_code.read(0, 16)) == 16
    with pytest.raises(TypeError):
        camera.mcu_code.write(0, b"\0")


@pytest.mark.parametrize("index", range(len(LINE)))
def test_rom_write_verify_and_protect(cams, index):
    rom = cams[index].rom
    data = bytes((i * 7 + index) & 0xFF for i in range(300))
    rom.protect(False)
    if rom.size == 65536:  # the SPI flashes; the EEPROM is written without an erase, as LumoMP does
        rom.erase()
        rom.wait()
    rom.write(0x100, data)
    assert rom.read(0x100, len(data)) == data
    rom.protect(True)
    # A write into the protected ROM is accepted by the camera; only the read-back sees it.
    with pytest.raises(lumo.VerifyError) as err:
        rom.write(0x800, b"\x00\x11")
    assert (err.value.call, err.value.address, err.value.wrote, err.value.read) == ("TAVIX_ExtRomWrite", 0x800, 0, 0xFF)
    assert rom.read(0x800, 2) == b"\xff\xff"
    rom.write(0x900, b"\x22", verify=False)  # no read-back asked, none made


def test_rom_sector_and_block_erase(camera):
    rom = camera.rom
    rom.protect(False)
    for erase in (lambda: rom.erase_sector(number=1), lambda: rom.erase_sector(address=0x1000),
                  lambda: rom.erase_block(address=0x1234), lambda: rom.erase_block(number=0)):
        rom.erase()
        rom.wait()
        rom.write(0x1000, b"\x12\x34")
        erase()
        rom.wait()
        assert rom.read(0x1000, 2) == b"\xff\xff"
    rom.protect(True)


def test_osd_and_h264_records(xu_camera):
    osd, h264 = xu_camera.osd, xu_camera.h264
    osd.enabled = True
    assert osd.enabled
    osd.enabled = False
    assert not osd.enabled
    osd.set_string(2, b"LINE 7".ljust(16, b"\0"))
    assert osd.string(2) == b"LINE 7".ljust(16, b"\0")
    assert h264.version == 0x0110
    # layer 0, then peak and average bit rate as the caller's 32-bit fields hold them
    rate = bytes([0, 0, 0, 0]) + (4_000_000).to_bytes(4, "little") + (2_000_000).to_bytes(4, "little")
    h264.bit_rate = rate
    assert h264.bit_rate == rate
    assert len(h264.rate_control) == 4 and len(h264.qp_steps(1)) == 6


def test_image_load_and_crc(tmp_path, camera):
    assert lumo.crc16(b"123456789") == 0xAEE7  # the CRC-16/CMS check value
    signature = camera.identity().signature
    image = bytearray(b"\xa5" * 1024)
    image[0x40:0x42] = signature[:2]
    good = tmp_path / "good.bin"
    good.write_bytes(image)
    assert lumo.load_image(good) == bytes(image)
    image[0x40:0x42] = b"ZZ"
    other = tmp_path / "other.bin"
    other.write_bytes(image)
    with pytest.raises(lumo.LumoError) as err:
        lumo.load_image(other)
    assert err.value.call == "TAVIX_LoadBinFileFromPath" and str(other) in str(err.value)
    assert lumo.load_image(other, skip_checks=True) == bytes(image)


@pytest.mark.parametrize("action, call", [
    (lambda c: lumo.Camera(len(c)).registers.read(0, 4), "TAVIX_RegRead"),
    (lambda c: lumo.Camera(200).rom.protect(True), "TAVIX_ExtRomWriteEnable"),
    (lambda c: c[0].h264.version, "TAVIX_GetH264CtrlVer"),
    (lambda c: c[0].h264.bit_rate, "TAVIX_H264BitRateTargetGet"),
    (lambda c: c[0].osd.enabled, "TAVIX_OsdEnableGet"),
])
def test_failed_calls_name_the_export(cams, action, call):
    with pytest.raises(lumo.LumoError) as err:
        action(cams)
    assert err.value.call == call and str(err.value).startswith(call + " failed")


@pytest.mark.parametrize("action", [
    lambda c: c.registers.read(0x10000, 1),
    lambda c: c.registers.read(0, 0),
    lambda c: c.sensor.write(0xFFFF, b"\0\0"),
    lambda c: c.rom.read(0xFFF0, 0x20),
    lambda c: c.rom.erase_sector(),
    lambda c: c.rom.erase_block(number=256),
    lambda c: lumo.Camera(256),  # would address camera 0 once cut to 8 bits
    lambda c: c.osd.string(300),
    lambda c: c.osd.set_string(0, b"short"),
    lambda c: setattr(c.h264, "bit_rate", b"\0" * 11),
])
def test_bad_arguments_are_refused_before_any_call(camera, action):
    with pytest.raises(ValueError):
        action(camera)


def test_rom_past_its_size_is_refused(cams):
    with pytest.raises(ValueError):
        cams[2].rom.read(0x0F00, 0x200)  # a 4 KB EEPROM
