#pragma once
// A USB UVC camera presented through gadgetfs: the camera's descriptors, and its class
// requests answered by the extension-unit controls behind it.
#include <string>

#include "tests/kernel/UvcCameraDescriptors.h"
#include "tests/kernel/UvcClassRequests.h"

namespace lumo::kerneltest {

// Runs the gadget on a gadgetfs controller file (e.g. /dev/gadget/dummy_udc), answering setup
// requests with the handler, until the controller file fails. Returns non-zero then.
int runGadget(const std::string& controllerPath, const GadgetIdentity& id, IUnitControls& controls, bool verbose);

}  // namespace lumo::kerneltest
