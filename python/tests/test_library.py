"""Where the package finds the library: $LUMO_SDK_LIBRARY, beside the package, or the system's
loader. Each case runs in a fresh interpreter, since a process loads the library once."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR

LIBRARY = os.path.realpath(os.environ["LUMO_SDK_LIBRARY"])


def run(code, env_overrides, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("LUMO_SDK_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_overrides)
    return subprocess.run([sys.executable, "-c", "import lumo\n" + code], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def package_copy(tmp_path):
    shutil.copytree(os.path.join(PYTHON_DIR, "lumo"), tmp_path / "lumo")
    return tmp_path


def test_library_beside_the_package(package_copy):
    shutil.copy(LIBRARY, package_copy / "lumo" / "libLumoSDK.so.1")
    out = run("print(lumo.library_path())", {}, package_copy)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(package_copy / "lumo" / "libLumoSDK.so.1")


def test_library_through_the_system_loader(package_copy):
    out = run("print(lumo.library_path(), lumo.device_count())",
              {"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)}, package_copy)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == [LIBRARY, "0"]


def test_library_named_by_the_variable_wins(package_copy):
    shutil.copy(LIBRARY, package_copy / "lumo" / "libLumoSDK.so.1")
    out = run("print(lumo.library_path())", {"LUMO_SDK_LIBRARY": LIBRARY}, package_copy)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == LIBRARY


def test_empty_line_has_no_cameras(package_copy):
    (package_copy / "empty.ini").write_text("[line]\n")
    out = run("print(lumo.cameras(), lumo.device_count())",
              {"LUMO_SDK_LIBRARY": LIBRARY, "LUMO_WORLD": f"emu:{package_copy / 'empty.ini'}"}, package_copy)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["[]", "0"]


def test_missing_library_says_where_it_looked(package_copy):
    out = run("lumo.device_count()", {"LUMO_SDK_LIBRARY": str(package_copy / "nowhere.so")}, package_copy)
    assert out.returncode != 0
    assert "LUMO_SDK_LIBRARY" in out.stderr and "nowhere.so: no such file" in out.stderr
