"""lumo.history: read access to a station's history, the SQLite file LumoMP writes beside its CSV
(LumoMP-history.sqlite), on the same schema as lumo-history reads.

    from lumo import history
    with history.open("/opt/station/LumoMP-history.sqlite") as h:
        for row in h.rows(serial="SN1234"):
            print(row["ended_utc"], row["port"], row["result"], row["reason"])
        for group in h.yield_by("port"):
            print(group["key"], group["rows"], group["failed"], group["failure_share"])

Rows are dicts keyed by column name (COLUMNS), verify as a bool; text that is not UTF-8 in the file
comes with each invalid byte replaced. History.history_id is the history's own id (empty for a
history of the first schema that no program has written to since). Nothing here writes to the
file; a file that is not SQLite or a history of a newer schema raises HistoryError and is left as
it is.
"""

import collections
import os
import sqlite3

__all__ = ["COLUMNS", "FILE_NAME", "SCHEMA_VERSION", "History", "HistoryError", "open"]

FILE_NAME = "LumoMP-history.sqlite"
SCHEMA_VERSION = 2
COLUMNS = ("id", "station", "started_utc", "ended_utc", "camera", "port", "serial", "vid_pid", "usb_release",
           "chip", "rom_kind", "rom_size", "image", "image_size", "image_crc16", "image_sha256", "plan", "verify",
           "result", "reason", "first_bad_address", "seconds", "version", "host")


builtin_open = open  # the file's own open, before this module's open() takes the name


class HistoryError(Exception):
    """The file is no history this package can read; the message names the file and why."""


def _port_key(text):
    import re
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.findall(r"\d+|\D+", text)]


class History:
    def __init__(self, path):
        self.path = os.fspath(path)
        if not os.path.exists(self.path):
            raise HistoryError(f"{self.path}: no history there")
        try:
            with builtin_open(self.path, "rb") as f:
                head = f.read(16)
        except PermissionError:
            raise HistoryError(f"{self.path}: permission denied: this user may not read it") from None
        if not head:
            raise HistoryError(f"{self.path}: empty file, no history yet")
        if head != b"SQLite format 3\0":
            raise HistoryError(f"{self.path}: not an SQLite database (left as it is)")
        self._db = sqlite3.connect(self.path)
        self._db.text_factory = lambda b: b.decode("utf-8", "replace")
        try:
            names = {r[0] for r in self._db.execute("SELECT name FROM sqlite_schema WHERE type = 'table'")}
            if "schema_version" not in names:
                raise HistoryError(f"{self.path}: an SQLite database, but not a LumoMP history")
            version = self._db.execute("SELECT max(version) FROM schema_version").fetchone()[0] or 0
            if version > SCHEMA_VERSION:
                raise HistoryError(f"{self.path}: history of schema version {version}, newer than this "
                                   f"package's ({SCHEMA_VERSION})")
            columns = [r[1] for r in self._db.execute("PRAGMA table_info(result)")]
            # The first schema has no host column: read as empty.
            self._select = ", ".join(c if c in columns else f"'' AS {c}" for c in COLUMNS)
            self.history_id = ""
            if "history" in names:
                self.history_id = self._db.execute("SELECT id FROM history").fetchone()[0]
        except sqlite3.DatabaseError as e:
            self._db.close()
            for side in (self.path + "-wal", self.path + "-shm", os.path.dirname(os.path.abspath(self.path))):
                if os.path.exists(side) and not os.access(side, os.R_OK):
                    raise HistoryError(f"{side}: permission denied: this user may not read it") from None
            if "unable to open" in str(e):
                raise HistoryError(f"{self.path}: cannot open its -wal or -shm: {e}") from None
            raise HistoryError(f"{self.path}: damaged or not a database: {e}") from None
        except HistoryError:
            self._db.close()
            raise

    def close(self):
        self._db.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def rows(self, serial=None, since=None, until=None, station=None, result=None):
        """The rows that pass every condition given, in id order. since/until compare with the
        end time (UTC text, "2026-12-01" or "2026-12-01T08:00"): since inclusive, until exclusive."""
        sql = f"SELECT {self._select} FROM result WHERE 1"
        args = []
        for value, clause in ((serial, "serial = ?"), (since, "ended_utc >= ?"), (until, "ended_utc < ?"),
                              (station, "station = ?"), (result, "result = ?")):
            if value is not None:
                sql += " AND " + clause
                args.append(value)
        out = []
        for values in self._db.execute(sql + " ORDER BY id", args):
            row = dict(zip(COLUMNS, values))
            row["verify"] = bool(row["verify"])
            out.append(row)
        return out

    def yield_by(self, by="port", **conditions):
        """Rows, failures (every result but OK), their share and the three most frequent reasons,
        per port, day, hour, image or station."""
        keys = {"port": lambda r: r["port"], "day": lambda r: r["ended_utc"][:10],
                "hour": lambda r: r["ended_utc"][:13] + ":00Z", "image": lambda r: r["image"],
                "station": lambda r: r["station"]}
        if by not in keys:
            raise ValueError(f"yield by {by!r}: port, day, hour, image or station")
        groups = collections.OrderedDict()
        for row in self.rows(**conditions):
            g = groups.setdefault(keys[by](row), {"rows": 0, "failed": 0, "reasons": collections.Counter()})
            g["rows"] += 1
            if row["result"] != "OK":
                g["failed"] += 1
                g["reasons"][row["reason"] or row["result"]] += 1
        order = sorted(groups, key=_port_key if by == "port" else None)
        return [{"key": k, "rows": groups[k]["rows"], "failed": groups[k]["failed"],
                 "failure_share": groups[k]["failed"] / groups[k]["rows"],
                 "reasons": sorted(groups[k]["reasons"].items(), key=lambda kv: -kv[1])[:3]} for k in order]


def open(path):  # noqa: A001 (the module's verb, as lumo.history.open)
    """The history at path (a station's LumoMP-history.sqlite)."""
    return History(path)
