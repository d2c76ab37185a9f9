"""Where the cameras sit: each camera's port and serial number, whether another program uses
it, and the cameras of the family that were seen but not admitted."""

import os
import subprocess
import sys

import lumo
from conftest import PLACES, PYTHON_DIR


def test_port_and_serial(cams):
    expected = [(port or f"1-{n + 1}", serial or "") for n, (port, serial) in enumerate(PLACES)]
    assert [(cam.port, cam.serial) for cam in cams] == expected
    assert lumo.not_admitted() == []  # every camera of the line was admitted
    assert [cam.used_by for cam in cams] == [None] * len(cams)  # no other program on the line


def test_not_admitted_lists_our_camera_that_failed_identification(tmp_path):
    # A fresh interpreter: the library reads its line once per process.
    line = tmp_path / "line.ini"
    line.write_text("[camera 1]\nchip = QT7421\n"
                    "[camera 2]\nchip = QT7421\nport = 1-4.1\nserial = \u00c47\nfail_request = 1\n"
                    "[camera 3]\nchip = other\n", encoding="utf-8")
    code = ("import lumo\n"
            "print(len(lumo.cameras()), lumo.not_admitted())\n"
            "lumo.free()\n"
            "print(lumo.not_admitted())\n")
    env = dict(os.environ, LUMO_WORLD=f"emu:{line}", PYTHONPATH=PYTHON_DIR, PYTHONIOENCODING="utf-8")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, encoding="utf-8",
                         timeout=60)
    assert out.returncode == 0, out.stderr
    listed = lumo.NotAdmitted(port="1-4.1", serial="\u00c47", reason="identification failed")
    assert out.stdout.splitlines() == [f"1 [{listed!r}]", "[]"]


def test_keys_tell_the_cameras_apart_and_detection_of_one_camera(cams):
    keys = [cam.key for cam in cams]
    assert len(set(keys)) == len(keys) and all(k > 0 for k in keys)
    # Detection of one camera leaves its size as the walk found it.
    sizes = [cam.rom.size for cam in cams]
    cams[1].rom.detect()
    assert [cam.rom.size for cam in cams] == sizes
    # A path that names no registered camera: none, and nothing is removed.
    assert lumo.index_of_path("\\\\?\\USB#VID_0000&PID_0000#nothing#{00000000-0000-0000-0000-000000000000}") is None
    assert lumo.device_count() == len(cams)
