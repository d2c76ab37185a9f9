#pragma once
// The fleet's record: the rows of a station's history sent to a PostgreSQL database (libpq),
// keyed by the history's own id and the row's id, so that every retry is harmless and histories
// of one station name stay apart. A batch goes in one server transaction; the station notes it
// as sent only once that transaction has committed, so a kill between the two sends the batch
// again, and the server keeps the rows it has. A row that arrives under a key the server holds
// with other content (a history copied with a disk image) is no retry: the server keeps it aside
// (lumo_conflict) and the upload fails naming it. A row the server refuses is noted at the
// station, sent again at every later upload, and never holds up the rows after it.
#include <string>
#include <vector>

#include "tools/lumo-history/HistoryRecords.h"

namespace lumo::history {

struct UploadOptions {
    std::string historyPath;
    std::string server;       // libpq connection string (a password comes from ~/.pgpass or PGPASSWORD)
    int batch = 2000;         // rows per server transaction
    bool follow = false;      // keep going: wait for new rows, retry for ever
    bool check = false;       // first compare every range of ids with the server, and send what differs
    int attempts = 5;         // without --follow: failures in a row before giving up
    int firstPauseMs = 1000;  // after a failure; doubled each failure in a row, up to maxPauseMs
    int maxPauseMs = 60000;
    int intervalMs = 5000;  // --follow: the look for new rows
    bool quiet = false;
};

struct UploadOutcome {
    std::string history;     // the history's id
    long long sent = 0;      // rows the server took from this call
    long long already = 0;   // rows the server had, equal (a retry)
    long long conflicts = 0; // rows the server holds under their key with other content
    long long refused = 0;   // rows the server refused (noted, sent again next time)
    long long pending = 0;
    std::string error;  // the last failure, empty when the call ended with every row taken
};

UploadOutcome Upload(const UploadOptions& options);

// The rows of every history from the server, in station, history and id order.
bool LoadServerRecords(const std::string& server, const Filter& filter, std::vector<Record>* out, std::string* error);

}  // namespace lumo::history
