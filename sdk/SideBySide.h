#pragma once
// Runs fn(0) .. fn(n-1) side by side, one thread each, and returns when all have ended. A
// thread that cannot be started has its call made on the caller's thread, in index order
// after the calls before it have ended, so calls that wait for their predecessors still end.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "common/trace/DEdura.h"

template <typename Fn>
void SideBySide(std::size_t n, Fn fn) {
    std::vector<std::thread> threads(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            threads[i] = std::thread([&fn, i] { fn(i); });
        } catch (const std::system_error&) {
            XTRACE(4)("worker %d not started, run in turn XXXXXXXXXX", static_cast<int>(i));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (threads[i].joinable())
            threads[i].join();
        else
            fn(i);
    }
}
