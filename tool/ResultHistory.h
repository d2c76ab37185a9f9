#pragma once
// Where the rows of the run report go besides the CSV: the station's history. Built on
// SQLite where the build has it (tool/history/); elsewhere there is none, and the CSV is the
// station's only record.
#include <memory>
#include <string>

#include "tool/HistoryRow.h"

namespace lumo::tool {

class IResultHistory {
public:
    virtual ~IResultHistory() = default;
    // Stores the row whole or not at all; false with the reason. True also when the row is kept
    // in memory until another process frees the file (see Waiting). Safe from several threads.
    virtual bool Append(const MP_HISTORY_ROW& row, std::string* error) = 0;
    // Opens the file ahead of the first row, so a run's first rows cost their write alone; a
    // file that cannot be used is told by the rows, as without it.
    virtual void Prepare() {}
    // What the history did that the operator should know, once (another process holding its
    // lock, rows kept in memory written, a log set aside); empty when nothing new.
    virtual std::string TakeNotice() { return {}; }
    // Rows taken but not yet in the file (held back by another process's lock).
    virtual std::size_t Waiting() const { return 0; }
    // Writes what waits, waiting for the lock up to ms; true when nothing waits any more.
    virtual bool Flush(int ms) {
        (void)ms;
        return true;
    }
};

// The history in the database at path, opened at its first row (a file that cannot be used is
// told then, row by row, and left as it is); nullptr when this build keeps no history.
std::unique_ptr<IResultHistory> OpenResultHistory(const std::string& path);

}  // namespace lumo::tool
