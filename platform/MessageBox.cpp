/*
 * Routes each message box to the presenter installed for this module, or to the system box while
 * none is installed.
 */
#include "platform/MessageBox.h"

#include <atomic>

namespace lumo::os {
namespace {

// Atomic, so installing a presenter and showing a box may happen on different threads.
std::atomic<MessageBoxFn> g_box{nullptr};

}  // namespace

void installMessageBox(MessageBoxFn fn) {
    g_box.store(fn, std::memory_order_release);
}

std::int32_t MessageBox(std::uint64_t owner, const std::wstring& text, const std::wstring& caption,
                        std::uint32_t type) {
    MessageBoxFn fn = g_box.load(std::memory_order_acquire);
    return fn ? fn(owner, text, caption, type) : systemMessageBox(owner, text, caption, type);
}

}  // namespace lumo::os
