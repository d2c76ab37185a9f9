#pragma once
// One program per camera. A claim on a camera, named after its device instance (the device path
// up to its interface class), is held from the moment a program acquires the camera until it
// releases it; while it is held, a claim on the same camera fails in every other program of the
// machine (and again in the same one). On Windows this is a named kernel object: opening the
// device path without sharing does not exclude a second program there, since kernel-streaming
// filters do not enforce share access. Elsewhere the device world's exclusive open does it, and
// a claim always succeeds.
#include <cstdint>
#include <memory>
#include <string>

namespace lumo::os {

class CameraClaim {
public:
    virtual ~CameraClaim() = default;
};

// The claim, or null with *lastError (32, sharing violation: another program holds the camera).
std::unique_ptr<CameraClaim> claimCamera(const std::wstring& devicePath, std::uint32_t* lastError);

// The name the claim has among the system's objects ("Global\LumoCamera#USB#VID_...#<instance>",
// upper case): the path without its "\\?\" and from its "#{" on, backslashes made '#'.
std::wstring cameraClaimName(const std::wstring& devicePath);

}  // namespace lumo::os
