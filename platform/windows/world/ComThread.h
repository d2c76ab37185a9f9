#pragma once
// The world's COM thread: every COM object of the world (the device enumerator, its walks and
// monikers, property bags, capture filters and the interfaces asked of them) is made, used and
// released on this one thread, which the library owns, in a single-threaded apartment of its own.
//
// Why one thread: the exports are called on any thread (a host's window thread, which may be in
// a single-threaded apartment already, and short-lived workers such as LumoMP's), and a filter
// bound on one of them is used later from others. Entering the multithreaded apartment on the
// caller's thread is not enough: a thread already in a single-threaded apartment cannot leave
// it, and an object bound there belongs to that apartment. Marshalling each object to the
// threads that use it fails once the binding thread (a finished worker) and its apartment are
// gone. One long-lived thread of our own holds every object in one apartment that outlives its
// callers, and a call from any thread is carried over to it and waited for.
//
// The thread lives as long as the process: it cannot be ended while the library unloads (a
// thread's end waits for the loader lock that the unload holds), so once it has started it pins
// the library in memory; a FreeLibrary then leaves the library loaded, and the cameras a host
// left registered are released by TAVIX_FreeDevs, or left to the system at process exit.
#include <functional>

namespace lumo::os::winworld {

// Runs fn on the COM thread and returns once it has run (at once when called there). What fn
// throws is thrown here.
void onComThread(const std::function<void()>& fn);

// The same for a call with a result.
template <class Fn>
auto onComThreadResult(Fn fn) -> decltype(fn()) {
    decltype(fn()) result{};
    onComThread([&] { result = fn(); });
    return result;
}

// The COM thread's id (tests: every COM call of the world must be made there).
unsigned long comThreadId();

}  // namespace lumo::os::winworld
