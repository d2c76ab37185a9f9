// A writer killed at every step of a row's write (kill -9, and a write torn half-way as a power
// cut leaves it): the file opens, passes SQLite's integrity check and holds every earlier row,
// and the row being written whole or not at all.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include "tests/history/HistoryTestSupport.h"
#include "tool/history/HistorySchema.h"
#include "tool/history/StationHistory.h"

namespace lumo::history::test {
namespace {

// A file system shim over SQLite's own: counts every step that changes a file (write, sync,
// truncate, a lock of the shared index, a barrier) and kills the process at step g_killAt.
int g_step = 0;
// No step matches -1, so nothing is killed until a test sets this value. g_torn makes the killing
// write write half first. g_real is the default VFS the shim forwards to.
int g_killAt = -1;
bool g_torn = false;
sqlite3_vfs* g_real = nullptr;

// base comes first, so SQLite's file pointer can be cast to ShimFile. real points at the default
// VFS's file object, which sits right after it in the same allocation.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real;
}

// Pre-increment numbers the steps from 1, as the sweep loop does.
bool dieHere() {
    return ++g_step == g_killAt;
}

// SIGKILL ends the process at once, with no destructors or exit handlers run. _exit is there only
// in case raise returns.
[[noreturn]] void die() {
    ::raise(SIGKILL);
    ::_exit(99);
}

int shimClose(sqlite3_file* f) {
    // A real file whose open left pMethods null has nothing to close.
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    return rc;
}
int shimRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int shimWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (dieHere()) {
        // The first n/2 bytes land at the same offset before the process dies. A one-byte write is
        // never torn.
        if (g_torn && n > 1) real(f)->pMethods->xWrite(real(f), b, n / 2, o);
        die();
    }
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (dieHere()) die();
    return real(f)->pMethods->xTruncate(real(f), size);
}
int shimSync(sqlite3_file* f, int flags) {
    if (dieHere()) die();
    return real(f)->pMethods->xSync(real(f), flags);
}
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int shimLock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int shimUnlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int shimCheckReserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int shimDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int shimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    // Shared-index locks count as steps like writes.
    if (dieHere()) die();
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) {
    if (dieHere()) die();
    real(f)->pMethods->xShmBarrier(real(f));
}
int shimShmUnmap(sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int shimFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return real(f)->pMethods->xFetch(real(f), o, n, p);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), o, p);
}

// Version 3, so the table also carries the shared-memory and fetch entries. The order must follow
// the fields of sqlite3_io_methods.
const sqlite3_io_methods kShimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReserved,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

// f spans szOsFile bytes: the ShimFile followed by room for the real file, whose first byte is
// shim + 1. The real file is zeroed before its open. A real open that left pMethods null leaves
// the shim's null too, so SQLite gets no shim methods for an unopened file.
int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    std::memset(shim->real, 0, static_cast<std::size_t>(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
    shim->base.pMethods = shim->real->pMethods ? &kShimMethods : nullptr;
    return rc;
}
int shimDelete(sqlite3_vfs*, const char* name, int syncDir) {
    // Deleting a file also counts as a step.
    if (dieHere()) die();
    return g_real->xDelete(g_real, name, syncDir);
}
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) {
    return g_real->xDlOpen(g_real, name);
}
void shimDlError(sqlite3_vfs*, int n, char* out) {
    g_real->xDlError(g_real, n, out);
}
void (*shimDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return g_real->xDlSym(g_real, h, sym);
}
void shimDlClose(sqlite3_vfs*, void* h) {
    g_real->xDlClose(g_real, h);
}
int shimRandomness(sqlite3_vfs*, int n, char* out) {
    return g_real->xRandomness(g_real, n, out);
}
int shimSleep(sqlite3_vfs*, int us) {
    return g_real->xSleep(g_real, us);
}
int shimCurrentTime(sqlite3_vfs*, double* t) {
    return g_real->xCurrentTime(g_real, t);
}
int shimGetLastError(sqlite3_vfs*, int n, char* out) {
    return g_real->xGetLastError(g_real, n, out);
}
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_real->xCurrentTimeInt64(g_real, t);
}

// In the child only: every file the history opens from now on goes through the shim.
void installShim() {
    // Static, so the struct outlives this call while SQLite still holds its pointer.
    static sqlite3_vfs shim;
    // The default VFS is looked up before registering, so the shim never forwards to itself.
    g_real = sqlite3_vfs_find(nullptr);
    shim = sqlite3_vfs{};
    shim.iVersion = 2;
    // One allocation must hold both the ShimFile and the real file.
    shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
    shim.mxPathname = g_real->mxPathname;
    shim.zName = "lumo-crash-shim";
    shim.xOpen = shimOpen;
    shim.xDelete = shimDelete;
    shim.xAccess = shimAccess;
    shim.xFullPathname = shimFullPathname;
    shim.xDlOpen = shimDlOpen;
    shim.xDlError = shimDlError;
    shim.xDlSym = shimDlSym;
    shim.xDlClose = shimDlClose;
    shim.xRandomness = shimRandomness;
    shim.xSleep = shimSleep;
    shim.xCurrentTime = shimCurrentTime;
    shim.xGetLastError = shimGetLastError;
    shim.xCurrentTimeInt64 = shimCurrentTimeInt64;
    // The second argument makes the shim the default VFS.
    sqlite3_vfs_register(&shim, 1);
}

class HistoryCrash : public HistoryDir {
protected:
    // Writes `before` rows in a process of its own, then kills a writer of rows before+1 ..
    // before+batch (one transaction) at each step in turn, from the same starting file, until a
    // writer gets through. The file holds every earlier row, and all of the batch or none of it.
    void sweep(int before, bool torn, int batch = 1) {
        // The start file is built once. Each step copies it, so every attempt begins from the same
        // bytes.
        std::filesystem::remove(path("start.sqlite"));
        if (before > 0) {
            CStationHistory h(path("start.sqlite"));
            std::string error;
            for (int n = 1; n <= before; ++n) ASSERT_TRUE(h.Append(sampleRow(n), &error)) << error;
        }
        std::vector<std::string> expected;
        {
            // Written without the shim, this file holds all before+batch rows. Its dump is what a
            // surviving row is compared against, position by position.
            CStationHistory h(path("expected.sqlite"));
            std::string error;
            for (int n = 1; n <= before + batch; ++n) ASSERT_TRUE(h.Append(sampleRow(n), &error)) << error;
        }
        {
            std::string error;
            sqlite3* db = OpenHistory(path("expected.sqlite"), OpenMode::Read, &error);
            ASSERT_NE(db, nullptr) << error;
            expected = dumpRows(db);
            sqlite3_close(db);
        }
        int kills = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step) + (torn ? ", write torn" : ""));
            // Removes the main file and its -wal and -shm companions, so nothing is left over from
            // the previous attempt.
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
            if (before > 0) std::filesystem::copy_file(path("start.sqlite"), path());
            // The kill ends only the child, and the parent checks the file. Only the child
            // installs the shim.
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                installShim();
                g_killAt = step;
                g_torn = torn;
                CStationHistory h(path());
                std::string error;
                std::vector<lumo::tool::MP_HISTORY_ROW> rows;
                for (int n = before + 1; n <= before + batch; ++n) rows.push_back(sampleRow(n));
                // A batch goes through AppendBatch in one call, and a single row through Append.
                const bool ok = batch == 1 ? h.Append(rows[0], &error) : h.AppendBatch(rows, &error);
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            // Anything other than SIGKILL or a clean exit 0 fails the sweep.
            ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

            if (std::filesystem::exists(path()) || before > 0) {
                std::string error;
                // An empty file with no earlier rows counts as no history and is not opened.
                sqlite3* db = std::filesystem::file_size(path()) == 0 && before == 0
                                  ? nullptr
                                  : OpenHistory(path(), OpenMode::Read, &error);
                if (db) {
                    sqlite3_stmt* st = nullptr;
                    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
                    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
                    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
                    sqlite3_finalize(st);
                    const auto rows = dumpRows(db);
                    sqlite3_close(db);
                    ASSERT_GE(rows.size(), static_cast<std::size_t>(before));
                    // The batch is all or nothing: there must be before or before+batch rows,
                    // never a count in between.
                    ASSERT_TRUE(rows.size() == static_cast<std::size_t>(before) ||
                                rows.size() == static_cast<std::size_t>(before + batch))
                        << rows.size() << " rows";
                    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]);
                    // A writer that got through must have left every row.
                    if (!killed) {
                        EXPECT_EQ(rows.size(), expected.size());
                    }
                } else {
                    // Killed while the file was being made: no row yet, and nothing else to lose.
                    EXPECT_TRUE(killed);
                    // Failing to open is allowed only when no rows came before.
                    EXPECT_EQ(before, 0) << error;
                }
            }
            // Whatever the kill left, the next writer carries on with the next row.
            {
                // Runs in the parent without the shim, and shows the file takes another row after
                // the kill.
                CStationHistory h(path());
                std::string error;
                EXPECT_TRUE(h.Append(sampleRow(before + batch + 1), &error)) << error;
            }
            // The first step the writer outlives ends the sweep. kills counts the steps that did
            // kill it.
            if (!killed) break;
            ++kills;
        }
        // More than three kills shows the sweep reached several distinct steps of the write.
        EXPECT_GT(kills, 3);
        std::printf("%d steps of the write killed%s (%d rows before)\n", kills, torn ? ", torn" : "", before);
    }
};

TEST_F(HistoryCrash, AWriterKilledAtAnyStepOfTheFirstRowLeavesAHistoryOrNone) {
    // No start file: the killed writer is making the file itself.
    sweep(0, false);
}

TEST_F(HistoryCrash, AWriterKilledAtAnyStepLosesAtMostTheRowItWrote) {
    // Three rows come first, so any loss may only be row 4.
    sweep(3, false);
}

TEST_F(HistoryCrash, AWriteTornHalfWayLosesAtMostTheRowItWrote) {
    // The killing write is torn half-way.
    sweep(3, true);
}

// Rows of cameras that ended at once share one transaction: a writer killed half-way through
// leaves none of them, never some.
TEST_F(HistoryCrash, ABatchKilledHalfWayLeavesNoneOfItsRows) {
    // A batch of rows 4..7 after three rows: the file must hold 3 rows or 7.
    sweep(3, false, 4);
}

}  // namespace
}  // namespace lumo::history::test
