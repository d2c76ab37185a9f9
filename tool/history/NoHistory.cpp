// A build without SQLite (the Windows one) keeps no history: the CSV is the station's record.
#include "tool/ResultHistory.h"

namespace lumo::tool {

std::unique_ptr<IResultHistory> OpenResultHistory(const std::string&) {
    return nullptr;
}

}  // namespace lumo::tool
