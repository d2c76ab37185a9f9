"""lumo.history reads the history LumoMP writes: the pattern of tests/history/HistoryFill.cpp,
written by LumoMP's own writer when $LUMO_HISTORY_FILL names it (the test command does), else by
the schema's first version written out here."""
import os
import sqlite3
import subprocess

import pytest

from lumo import history

SCHEMA_1 = """
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE result (id INTEGER PRIMARY KEY AUTOINCREMENT, station TEXT NOT NULL, started_utc TEXT NOT NULL,
  ended_utc TEXT NOT NULL, camera INTEGER, port TEXT NOT NULL, serial TEXT NOT NULL, vid_pid TEXT NOT NULL,
  usb_release TEXT NOT NULL, chip TEXT NOT NULL, rom_kind TEXT NOT NULL, rom_size INTEGER, image TEXT NOT NULL,
  image_size INTEGER NOT NULL, image_crc16 TEXT NOT NULL, image_sha256 TEXT NOT NULL, plan TEXT NOT NULL,
  verify INTEGER NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, first_bad_address TEXT NOT NULL,
  seconds REAL NOT NULL, version TEXT NOT NULL);
CREATE TABLE upload (server TEXT PRIMARY KEY, last_id INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
"""


def fill(path, station, rows):
    tool = os.environ.get("LUMO_HISTORY_FILL")
    if tool:
        subprocess.run([tool, str(path), station, str(rows)], check=True)
        return
    db = sqlite3.connect(path)
    db.executescript(SCHEMA_1)
    for n in range(1, rows + 1):
        minute = n
        ended = "2026-12-%02dT%02d:%02d:30.250Z" % (1 + minute // 1440 % 28, (8 + minute // 60) % 24, minute % 60)
        started = ended[:17] + "00.000Z"
        read_back, erase = n % 4 == 3, n % 4 != 3 and n % 10 == 0
        first = [c for c in history.COLUMNS[1:] if c != "host"]  # the first schema's columns
        db.execute(f"INSERT INTO result ({', '.join(first)}) VALUES ({', '.join('?' * len(first))})",
                   (station, started, ended, n % 4, f"1-{1 + n % 4}", f"SN{n}", "2E1A:7421", "0100", "QT7421", "SPI",
                    65536, "fw-a.bin" if n <= 20 else "fw-b.bin", 4096, "0x1234", ("a" if n <= 20 else "b") * 64,
                    "whole erase", 1, "FAIL" if read_back or erase else "OK",
                    'read-back differs, at "0x0100"\ttab' if read_back else "erase timed out" if erase else "",
                    "0x0100" if read_back else "", 30.25 + (n % 7) / 1000, "v4.0.1000.0"))
    db.commit()
    db.close()


@pytest.fixture
def station(tmp_path):
    path = tmp_path / history.FILE_NAME
    fill(path, "st-1", 40)
    return path


def test_rows_and_their_columns(station):
    with history.open(station) as h:
        rows = h.rows(serial="SN7")
        assert [(r["id"], r["port"], r["result"], r["verify"], r["rom_size"], r["seconds"]) for r in rows] == \
            [(7, "1-4", "FAIL", True, 65536, 30.25)]
        assert list(rows[0]) == list(history.COLUMNS)
        assert [r["id"] for r in h.rows(result="FAIL", since="2026-12-01T08:05", until="2026-12-01T08:20")] == \
            [7, 10, 11, 15, 19]
        assert h.rows(station="st-2") == []


def test_yield_as_lumo_history_tells_it(station):
    with history.open(station) as h:
        ports = h.yield_by("port")
        assert [(g["key"], g["rows"], g["failed"]) for g in ports] == \
            [("1-1", 10, 2), ("1-2", 10, 0), ("1-3", 10, 2), ("1-4", 10, 10)]
        assert ports[3]["reasons"] == [('read-back differs, at "0x0100"\ttab', 10)]
        assert [(g["key"], g["failure_share"]) for g in h.yield_by("image")] == [("fw-a.bin", 0.35), ("fw-b.bin", 0.35)]
        with pytest.raises(ValueError):
            h.yield_by("camera")


@pytest.mark.parametrize("make, told", [
    (lambda p: p.write_bytes(b"date_time,host\n"), "not an SQLite database"),
    (lambda p: sqlite3.connect(p).executescript(
        "CREATE TABLE schema_version (version INTEGER); INSERT INTO schema_version VALUES (7);"), "schema version 7"),
    (lambda p: sqlite3.connect(p).executescript("CREATE TABLE notes (t TEXT);"), "not a LumoMP history"),
])
def test_a_file_that_is_no_history_is_refused_and_left_as_it_is(tmp_path, make, told):
    path = tmp_path / "other.sqlite"
    make(path)
    before = path.read_bytes()
    with pytest.raises(history.HistoryError, match=told):
        history.open(path)
    assert path.read_bytes() == before


def test_a_missing_file_is_no_history(tmp_path):
    with pytest.raises(history.HistoryError, match="no history there"):
        history.open(tmp_path / "none.sqlite")


def test_text_that_is_not_utf8_is_read_with_its_bytes_replaced(station):
    db = sqlite3.connect(station)
    db.execute("UPDATE result SET reason = CAST(X'696e207573653a20fffe' AS TEXT) WHERE id = 5")
    db.commit()
    db.close()
    with history.open(station) as h:
        assert [r["reason"] for r in h.rows() if r["id"] == 5] == ["in use: \ufffd\ufffd"]
        assert sum(g["rows"] for g in h.yield_by("port")) == 40


def test_a_history_has_an_id_of_its_own(tmp_path):
    if not os.environ.get("LUMO_HISTORY_FILL"):
        pytest.skip("a history of the first schema has no id until LumoMP writes to it")
    a, b = tmp_path / "a.sqlite", tmp_path / "b.sqlite"
    fill(a, "st-1", 3)
    fill(b, "st-1", 3)
    with history.open(a) as ha, history.open(b) as hb:
        assert len(ha.history_id) == 32 and int(ha.history_id, 16) >= 0
        assert ha.history_id != hb.history_id
