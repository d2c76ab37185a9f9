#pragma once
// LumoMP --learn-fixture: a station is set up by plugging a full fixture once. The ports of the
// cameras present go into the settings file's "Fixture" key (every other line stays as it was)
// and are printed.
#include <cstdio>
#include <string>

namespace lumo::tool {

// The settings file beside a program: its path with the extension replaced by ".ini".
std::wstring SettingsPathOf(const std::wstring& modulePath);

// Enumerates the cameras, writes their ports to iniPath and prints them to out; problems go
// to err. 0 when written, 1 when the file could not be written, 2 when no camera's port is known.
int LearnFixture(const std::wstring& iniPath, std::FILE* out, std::FILE* err);

}  // namespace lumo::tool
