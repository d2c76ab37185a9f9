/*
 * Keeps the single verdict listener behind one mutex; noteVerdictShown calls it while holding that
 * mutex, so a listener replaced by setVerdictListener never runs afterwards.
 */
#include "platform/VerdictNotice.h"

#include <mutex>

namespace lumo::os {
namespace {

std::mutex g_mutex;
VerdictListener g_listener;

}  // namespace

void setVerdictListener(VerdictListener listener) {
    std::lock_guard lock(g_mutex);
    g_listener = std::move(listener);
}

void noteVerdictShown(const std::string& port, const std::string& serial) {
    std::lock_guard lock(g_mutex);
    if (g_listener) g_listener(port, serial);
}

}  // namespace lumo::os
