#pragma once
// A bound capture filter and the interfaces the library asks it for (topology, property set,
// video proc-amp, camera control), as the world's interfaces. Each holds one COM reference; every
// COM call is made on the COM thread (ComThread.h), whichever thread bound the filter.
#include <memory>

#include "platform/windows/world/KsTopologyInfo.h"
#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

class CWindowsCaptureFilter final : public ICaptureFilter {
public:
    explicit CWindowsCaptureFilter(std::shared_ptr<::IBaseFilter> filter) : m_filter(std::move(filter)) {}
    lumo::os::HRESULT QueryTopologyInfo(std::shared_ptr<ITopologyInfo>* out) override;
    lumo::os::HRESULT QueryPropertySet(std::shared_ptr<lumo::os::IKsPropertySet>* out) override;
    lumo::os::HRESULT QueryVideoProcAmp(std::shared_ptr<IVideoProcAmp>* out) override;
    lumo::os::HRESULT QueryCameraControl(std::shared_ptr<ICameraControl>* out) override;

private:
    std::shared_ptr<::IBaseFilter> m_filter;
};

class CWindowsTopologyInfo final : public ITopologyInfo {
public:
    explicit CWindowsTopologyInfo(std::shared_ptr<::IKsTopologyInfo> topology) : m_topology(std::move(topology)) {}
    lumo::os::HRESULT get_NumNodes(std::uint32_t* count) override;
    lumo::os::HRESULT get_NodeType(std::uint32_t node, Guid* type) override;

private:
    std::shared_ptr<::IKsTopologyInfo> m_topology;
};

class CWindowsKsPropertySet final : public lumo::os::IKsPropertySet {
public:
    explicit CWindowsKsPropertySet(std::shared_ptr<::IKsPropertySet> set) : m_set(std::move(set)) {}
    lumo::os::HRESULT Set(const Guid& propSet, std::uint32_t id, const void* instanceData, std::uint32_t instanceLength,
                          const void* propertyData, std::uint32_t dataLength) override;
    lumo::os::HRESULT Get(const Guid& propSet, std::uint32_t id, const void* instanceData, std::uint32_t instanceLength,
                          void* propertyData, std::uint32_t dataLength, std::uint32_t* bytesReturned) override;

private:
    std::shared_ptr<::IKsPropertySet> m_set;
};

// IAMVideoProcAmp and IAMCameraControl share the two calls the library makes.
template <class Controls>
class CWindowsVideoControls final : public IVideoControlValues {
public:
    explicit CWindowsVideoControls(std::shared_ptr<Controls> controls) : m_controls(std::move(controls)) {}
    lumo::os::HRESULT GetRange(std::int32_t property, std::int32_t* min, std::int32_t* max, std::int32_t* step,
                               std::int32_t* defaultValue, std::int32_t* flags) override;
    lumo::os::HRESULT Get(std::int32_t property, std::int32_t* value, std::int32_t* flags) override;

private:
    std::shared_ptr<Controls> m_controls;
};

}  // namespace lumo::os::winworld
