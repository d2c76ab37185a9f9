#include "platform/CameraClaim.h"

namespace lumo::os {

// The Linux world's exclusive open refuses a second program itself.
std::unique_ptr<CameraClaim> claimCamera(const std::wstring&, std::uint32_t* lastError) {
    if (lastError) *lastError = 0;
    return std::make_unique<CameraClaim>();
}

}  // namespace lumo::os
