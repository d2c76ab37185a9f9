/*
 * Wraps a bound capture filter's COM interfaces as the world's interfaces. Each Query method asks
 * the filter for one interface with QueryInterface and wraps it in its class through handOut. The
 * wrappers convert the library's GUIDs and integer widths to the system's, make each COM call on
 * the COM thread through onComThreadResult, and return its result as the OS layer's status. Out
 * values are written only when the call did not fail, except the byte count of a property get,
 * which is written whenever the caller asks for it.
 */
#include "platform/windows/world/WindowsCaptureFilter.h"

#include "platform/windows/world/ComRef.h"
#include "platform/windows/world/ComThread.h"

namespace lumo::os::winworld {
namespace {

// QueryInterface on the filter, the interface wrapped into Wrapper.
template <class Wrapper, class Interface, class Out>
lumo::os::HRESULT queryWrapped(::IBaseFilter& filter, const ::IID& iid, std::shared_ptr<Out>* out) {
    // QueryInterface writes into the slot the lambda is given, and its HRESULT is the lambda's
    // result; Wrapper and Interface name the class the pointer is wrapped in and the COM type it
    // is read as.
    return handOut<Wrapper, Interface>(out, [&](void** object) { return filter.QueryInterface(iid, object); });
}

// Out values of the system's long width, copied to the caller's where it gave one.
void copyOut(long from, std::int32_t* to) {
    // A null target means the caller does not want that value; long is 32 bits on Windows, so the
    // cast keeps it whole.
    if (to) *to = static_cast<std::int32_t>(from);
}

}  // namespace

lumo::os::HRESULT CWindowsCaptureFilter::QueryTopologyInfo(std::shared_ptr<ITopologyInfo>* out) {
    return queryWrapped<CWindowsTopologyInfo, ::IKsTopologyInfo>(*m_filter, kIID_IKsTopologyInfo, out);
}

lumo::os::HRESULT CWindowsCaptureFilter::QueryPropertySet(std::shared_ptr<lumo::os::IKsPropertySet>* out) {
    return queryWrapped<CWindowsKsPropertySet, ::IKsPropertySet>(*m_filter, IID_IKsPropertySet, out);
}

lumo::os::HRESULT CWindowsCaptureFilter::QueryVideoProcAmp(std::shared_ptr<IVideoProcAmp>* out) {
    return queryWrapped<CWindowsVideoControls<::IAMVideoProcAmp>, ::IAMVideoProcAmp>(*m_filter, IID_IAMVideoProcAmp,
                                                                                     out);
}

lumo::os::HRESULT CWindowsCaptureFilter::QueryCameraControl(std::shared_ptr<ICameraControl>* out) {
    return queryWrapped<CWindowsVideoControls<::IAMCameraControl>, ::IAMCameraControl>(*m_filter, IID_IAMCameraControl,
                                                                                       out);
}

lumo::os::HRESULT CWindowsTopologyInfo::get_NumNodes(std::uint32_t* count) {
    // A null count is refused before any COM call is made.
    if (!count) return E_POINTER;
    DWORD n = 0;
    // The lambda writes n by reference on the COM thread; n is read here only after
    // onComThreadResult has returned that call's status.
    const lumo::os::HRESULT hr = onComThreadResult([&] { return comStatus(m_topology->get_NumNodes(&n)); });
    // On failure *count keeps whatever the caller had in it.
    if (!failed(hr)) *count = n;
    return hr;
}

lumo::os::HRESULT CWindowsTopologyInfo::get_NodeType(std::uint32_t node, Guid* type) {
    if (!type) return E_POINTER;
    ::GUID g{};
    const lumo::os::HRESULT hr = onComThreadResult([&] { return comStatus(m_topology->get_NodeType(node, &g)); });
    // The node type converts back to the library's Guid only after a successful call.
    if (!failed(hr)) *type = fromSystemGuid(g);
    return hr;
}

lumo::os::HRESULT CWindowsKsPropertySet::Set(const Guid& propSet, std::uint32_t id, const void* instanceData,
                                             std::uint32_t instanceLength, const void* propertyData,
                                             std::uint32_t dataLength) {
    const ::GUID set = toSystemGuid(propSet);
    // The system's declaration takes writable pointers; a set only reads them.
    return onComThreadResult([&] {
        // Both pointers are passed through unchanged, so null pointers with zero lengths reach the
        // system as they are.
        return comStatus(m_set->Set(set, id, const_cast<void*>(instanceData), instanceLength,
                                    const_cast<void*>(propertyData), dataLength));
    });
}

lumo::os::HRESULT CWindowsKsPropertySet::Get(const Guid& propSet, std::uint32_t id, const void* instanceData,
                                             std::uint32_t instanceLength, void* propertyData, std::uint32_t dataLength,
                                             std::uint32_t* bytesReturned) {
    const ::GUID set = toSystemGuid(propSet);
    // Starts at 0, so a get that fails without reporting a size hands the caller a count of 0.
    DWORD returned = 0;
    const lumo::os::HRESULT hr = onComThreadResult([&] {
        return comStatus(
            m_set->Get(set, id, const_cast<void*>(instanceData), instanceLength, propertyData, dataLength, &returned));
    });
    // Written even on failure, so a caller can read the reported size after a too-small buffer.
    if (bytesReturned) *bytesReturned = returned;
    return hr;
}

template <class Controls>
lumo::os::HRESULT CWindowsVideoControls<Controls>::GetRange(std::int32_t property, std::int32_t* min, std::int32_t* max,
                                                            std::int32_t* step, std::int32_t* defaultValue,
                                                            std::int32_t* flags) {
    // System-width locals receive the range; nothing is copied to the caller unless the call
    // succeeded.
    long lo = 0, hi = 0, delta = 0, def = 0, caps = 0;
    const lumo::os::HRESULT hr =
        onComThreadResult([&] { return comStatus(m_controls->GetRange(property, &lo, &hi, &delta, &def, &caps)); });
    if (!failed(hr)) {
        copyOut(lo, min);
        copyOut(hi, max);
        copyOut(delta, step);
        copyOut(def, defaultValue);
        copyOut(caps, flags);
    }
    return hr;
}

template <class Controls>
lumo::os::HRESULT CWindowsVideoControls<Controls>::Get(std::int32_t property, std::int32_t* value,
                                                       std::int32_t* flags) {
    long v = 0, f = 0;
    // Value and flags land in longs first and reach the caller only through copyOut.
    const lumo::os::HRESULT hr = onComThreadResult([&] { return comStatus(m_controls->Get(property, &v, &f)); });
    if (!failed(hr)) {
        copyOut(v, value);
        copyOut(f, flags);
    }
    return hr;
}

// Explicit instantiations for the two control interfaces: the template's methods are defined only
// in this file, so other files link against these two.
template class CWindowsVideoControls<::IAMVideoProcAmp>;
template class CWindowsVideoControls<::IAMCameraControl>;

}  // namespace lumo::os::winworld
