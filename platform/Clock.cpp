#include "platform/Clock.h"

#include <atomic>
#include <mutex>

namespace lumo::os {
namespace {

std::mutex g_clockMutex;
std::shared_ptr<IClock> g_installed;      // keeps an installed clock alive
std::atomic<IClock*> g_current{nullptr};  // read on every call without a lock

}  // namespace

IClock& clock() {
    IClock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void installClock(std::shared_ptr<IClock> c) {
    std::lock_guard lock(g_clockMutex);
    g_current.store(c.get(), std::memory_order_release);
    g_installed = std::move(c);
}

}  // namespace lumo::os
