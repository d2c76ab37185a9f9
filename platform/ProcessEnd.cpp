/*
 * Holds the process-ending flag in one atomic, readable from any thread without a lock.
 */
#include "platform/ProcessEnd.h"

#include <atomic>

namespace lumo::os {
namespace {
std::atomic<bool> g_ending{false};
}  // namespace

void SetProcessEnding(bool ending) {
    g_ending.store(ending);
}

bool ProcessEnding() {
    return g_ending.load();
}

}  // namespace lumo::os
