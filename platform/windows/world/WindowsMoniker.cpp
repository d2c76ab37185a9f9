/*
 * Adapts the system device enumerator's walk over a category, its monikers and their property bags
 * to the world's interfaces. Every COM call runs inside onComThreadResult, which carries it to the
 * COM thread. Next wraps each fetched moniker as a CWindowsMoniker, and that moniker's binds hand
 * out a property bag or a capture filter.
 */
#include "platform/windows/world/WindowsMoniker.h"

#include "platform/windows/world/ComRef.h"
#include "platform/windows/world/ComThread.h"
#include "platform/windows/world/WindowsCaptureFilter.h"

namespace lumo::os::winworld {

lumo::os::HRESULT CWindowsEnumMoniker::Reset() {
    return onComThreadResult([&] { return comStatus(m_walk->Reset()); });
}

lumo::os::HRESULT CWindowsEnumMoniker::Next(std::shared_ptr<lumo::os::IMoniker>* out) {
    if (!out) return E_POINTER;
    out->reset();
    ::IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    // One moniker is asked for at a time.
    const lumo::os::HRESULT hr = onComThreadResult([&] { return comStatus(m_walk->Next(1, &moniker, &fetched)); });
    // The raw moniker is adopted before the status is checked, so a reference handed back with any
    // status is still held by the wrapper.
    auto held = adoptCom(moniker);
    if (hr != S_OK) return hr;    // S_FALSE: the end of the walk
    if (!held) return E_POINTER;  // success without a moniker: nothing to bind
    *out = std::make_shared<CWindowsMoniker>(std::move(held));
    return S_OK;
}

lumo::os::HRESULT CWindowsMoniker::BindToStorage(std::shared_ptr<lumo::os::IPropertyBag>* out) {
    // The storage bind asks for IID_IPropertyBag, and handOut wraps the bound interface as a
    // CWindowsPropertyBag.
    return handOut<CWindowsPropertyBag, ::IPropertyBag>(
        out, [&](void** object) { return m_moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, object); });
}

lumo::os::HRESULT CWindowsMoniker::BindToObject(std::shared_ptr<ICaptureFilter>* out) {
    return handOut<CWindowsCaptureFilter, ::IBaseFilter>(
        out, [&](void** object) { return m_moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, object); });
}

lumo::os::HRESULT CWindowsPropertyBag::Read(const std::wstring& name, std::wstring& value) {
    // The work is done in ReadHere, on the COM thread.
    return onComThreadResult([&] { return ReadHere(name, value); });
}

lumo::os::HRESULT CWindowsPropertyBag::ReadHere(const std::wstring& name, std::wstring& value) {
    VARIANT v;
    ::VariantInit(&v);
    // No error log is passed to the bag's Read.
    lumo::os::HRESULT hr = comStatus(m_bag->Read(name.c_str(), &v, nullptr));
    if (!failed(hr)) {
        // Only a BSTR value is accepted. A value stored as VT_I4, for example, yields
        // DISP_E_TYPEMISMATCH and leaves value unchanged.
        if (v.vt == VT_BSTR) {
            // A null BSTR reads as empty text. SysStringLen keeps any embedded NULs, and the copy
            // outlives the VariantClear below that frees the string.
            value.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? ::SysStringLen(v.bstrVal) : 0);
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
    }
    ::VariantClear(&v);
    return hr;
}

}  // namespace lumo::os::winworld
