#pragma once
// How a lumoctl command ends when something failed: the reason goes to main, which prints it on
// stderr (and, with --json, as {"error":"..."} on stdout, so a script reading the result sees
// the failure there too) and exits 1.
#include <string>

#include <CLI/CLI.hpp>

namespace lumoctl {

class CommandFailure : public CLI::RuntimeError {
public:
    explicit CommandFailure(std::string why) : CLI::RuntimeError(1), m_why(std::move(why)) {}
    const std::string& Why() const { return m_why; }

private:
    std::string m_why;
};

[[noreturn]] inline void Fail(const std::string& why) {
    throw CommandFailure(why);
}

}  // namespace lumoctl
