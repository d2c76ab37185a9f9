/*
 * Shortens a device's location path to "controller-ports". It uses the first path of the exact
 * form PCIROOT(0), one or more PCI(x), USBROOT(0), one or more USB(y). For example,
 * "PCIROOT(0)#PCI(1C)#PCI(0)#USBROOT(0)#USB(2)#USB(3)" gives "1C.0-2.3". When no path fits, the
 * first path is returned as it is, or an empty string when there are none.
 */
#include "platform/windows/world/LocationPathPort.h"

#include <optional>
#include <string_view>

namespace lumo::os::winworld {
namespace {

// Always yields at least one part, so an empty text gives one empty element and elements[0]
// exists. For example, "a##b" gives "a", "" and "b".
std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at - from));
        if (at == std::wstring::npos) return parts;
        from = at + 1;
    }
}

// The text in the brackets of an element "NAME(text)"; nothing for another name or shape.
std::optional<std::wstring> Argument(const std::wstring& element, std::wstring_view name) {
    // Requiring three more characters than the name leaves room for the brackets and at least one
    // character inside. For example, "PCI(1400)" yields "1400".
    if (element.size() < name.size() + 3 || element.compare(0, name.size(), name) != 0 ||
        element[name.size()] != L'(' || element.back() != L')')
        return std::nullopt;
    std::wstring text = element.substr(name.size() + 1, element.size() - name.size() - 2);
    if (text.empty() || text.find_first_of(L"()") != std::wstring::npos) return std::nullopt;
    return text;
}

// The arguments of the elements from 'at' on that have the name, joined by dots; 'at' ends at
// the first element of another name.
std::wstring Run(const std::vector<std::wstring>& elements, std::size_t& at, std::wstring_view name) {
    std::wstring joined;
    for (; at < elements.size(); ++at) {
        const auto text = Argument(elements[at], name);
        if (!text) break;
        if (!joined.empty()) joined += L'.';
        joined += *text;
    }
    return joined;
}

std::optional<std::wstring> ShortForm(const std::wstring& path) {
    const std::vector<std::wstring> elements = SplitAt(path, L'#');
    std::size_t at = 0;
    // An empty optional compares unequal to "0", so a malformed first element rejects the path.
    if (Argument(elements[at++], L"PCIROOT") != L"0") return std::nullopt;
    const std::wstring controller = Run(elements, at, L"PCI");
    if (controller.empty() || at == elements.size() || Argument(elements[at++], L"USBROOT") != L"0")
        return std::nullopt;
    const std::wstring ports = Run(elements, at, L"USB");
    // Every element must be used, so a trailing element of another name rejects the path.
    if (ports.empty() || at != elements.size()) return std::nullopt;
    return controller + L'-' + ports;
}

}  // namespace

std::wstring PortOfLocationPaths(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths)
        if (auto port = ShortForm(path)) return *port;
    return paths.empty() ? std::wstring() : paths.front();
}

}  // namespace lumo::os::winworld
