/*
 * Places the per-user registry file under XDG_CONFIG_HOME only when that is an absolute path,
 * otherwise under HOME/.config; the path is empty when neither is usable.
 */
#include <cstdlib>

#include "platform/UserRegistry.h"

namespace lumo::os {

std::string UserRegistryPath() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/lumo/registry.reg";
}

std::optional<RegKey> RegOpenUserKey(const std::wstring& subKey) {
    const std::string path = UserRegistryPath();
    // Without a usable config folder, no key is opened and nothing is returned.
    if (path.empty()) return std::nullopt;
    return RegOpenUserKeyFrom(path, subKey);
}

}  // namespace lumo::os
