#pragma once
// The fleet's record: the rows of a station's history sent to a PostgreSQL database (libpq),
// keyed by station and row id so that every retry is harmless. A batch goes in one server
// transaction; the station notes it as sent only once that transaction has committed, so a
// kill between the two sends the batch again, and the server keeps the rows it has.
#include <string>
#include <vector>

#include "tools/lumo-history/HistoryRecords.h"

namespace lumo::history {

struct UploadOptions {
    std::string historyPath;
    std::string server;       // libpq connection string (a password comes from ~/.pgpass or PGPASSWORD)
    int batch = 2000;         // rows per server transaction
    bool follow = false;      // keep going: wait for new rows, retry for ever
    int attempts = 5;         // without --follow: failures in a row before giving up
    int firstPauseMs = 1000;  // after a failure; doubled each failure in a row, up to maxPauseMs
    int maxPauseMs = 60000;
    int intervalMs = 5000;  // --follow: the look for new rows
    bool quiet = false;
};

struct UploadOutcome {
    long long sent = 0;  // rows this call committed
    long long pending = 0;
    std::string error;  // the last failure, empty when the call ended with every row sent
};

UploadOutcome Upload(const UploadOptions& options);

// The rows of every station from the server, in station and id order.
bool LoadServerRecords(const std::string& server, const Filter& filter, std::vector<Record>* out, std::string* error);

}  // namespace lumo::history
