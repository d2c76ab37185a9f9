#pragma once
// A COM reference held by a shared_ptr: the deleter releases it on the COM thread, whichever
// thread lets go of it last. adoptCom takes over the reference a COM call handed out (null stays
// null); handOut makes a binding or query call on the COM thread and wraps the interface it gives
// into the world's own.
#include <memory>

#include "platform/windows/world/ComThread.h"
#include "platform/windows/world/WindowsApi.h"

namespace lumo::os::winworld {

template <class T>
std::shared_ptr<T> adoptCom(T* object) {
    if (!object) return nullptr;
    return std::shared_ptr<T>(object, [](T* p) { onComThread([p] { p->Release(); }); });
}

// call(void** object) is a COM call that hands out an Interface; *out becomes a Wrapper of it.
// The call's failure, or E_NOINTERFACE when it succeeded without an object, leaves *out null.
template <class Wrapper, class Interface, class Out, class Call>
lumo::os::HRESULT handOut(std::shared_ptr<Out>* out, Call call) {
    if (!out) return E_POINTER;
    out->reset();
    Interface* object = nullptr;
    const lumo::os::HRESULT hr = onComThreadResult([&] { return comStatus(call(reinterpret_cast<void**>(&object))); });
    auto held = adoptCom(object);
    if (failed(hr)) return hr;
    if (!held) return E_NOINTERFACE;
    *out = std::make_shared<Wrapper>(std::move(held));
    return hr;
}

}  // namespace lumo::os::winworld
