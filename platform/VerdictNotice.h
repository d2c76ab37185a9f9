#pragma once
// A host that shows a camera's verdict says so here. On a real line nobody listens: the person at
// the fixture sees the verdict. An emulated operator listens, to take the camera away once its
// verdict is shown, as that person would.
#include <functional>
#include <string>

namespace lumo::os {

using VerdictListener = std::function<void(const std::string& port, const std::string& serial)>;

// One listener at a time; empty: nobody. Once this returns, the previous listener is not called
// again. The listener runs on the host's thread and must neither block nor call back here.
void setVerdictListener(VerdictListener listener);
// The verdict of the camera with this serial (UTF-8, may be empty) in this port is on show.
void noteVerdictShown(const std::string& port, const std::string& serial);

}  // namespace lumo::os
