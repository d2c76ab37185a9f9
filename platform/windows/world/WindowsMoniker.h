#pragma once
// The system device enumerator's walk over a category, its monikers and their property bags,
// as the world's interfaces. Each holds one COM reference; every COM call is made on the COM
// thread (ComThread.h).
#include <memory>

#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

class CWindowsEnumMoniker final : public lumo::os::IEnumMoniker {
public:
    explicit CWindowsEnumMoniker(std::shared_ptr<::IEnumMoniker> walk) : m_walk(std::move(walk)) {}
    lumo::os::HRESULT Reset() override;
    lumo::os::HRESULT Next(std::shared_ptr<lumo::os::IMoniker>* out) override;

private:
    std::shared_ptr<::IEnumMoniker> m_walk;
};

class CWindowsMoniker final : public lumo::os::IMoniker {
public:
    explicit CWindowsMoniker(std::shared_ptr<::IMoniker> moniker) : m_moniker(std::move(moniker)) {}
    lumo::os::HRESULT BindToStorage(std::shared_ptr<lumo::os::IPropertyBag>* out) override;
    lumo::os::HRESULT BindToObject(std::shared_ptr<ICaptureFilter>* out) override;

private:
    std::shared_ptr<::IMoniker> m_moniker;
};

class CWindowsPropertyBag final : public lumo::os::IPropertyBag {
public:
    explicit CWindowsPropertyBag(std::shared_ptr<::IPropertyBag> bag) : m_bag(std::move(bag)) {}
    // A value that is not text is a type mismatch, never read as one.
    lumo::os::HRESULT Read(const std::wstring& name, std::wstring& value) override;

private:
    lumo::os::HRESULT ReadHere(const std::wstring& name, std::wstring& value);  // on the COM thread
    std::shared_ptr<::IPropertyBag> m_bag;
};

}  // namespace lumo::os::winworld
