#pragma once
// COM objects of the shapes the system device enumerator hands out (device enumerator, moniker
// walk, monikers, property bags, a capture filter with its topology, property set, video
// proc-amp and camera control), each answering from an emulated world's camera, so the
// Windows world's use of COM is driven without cameras. Every object counts itself in
// liveObjects(), which must be back at 0 once the world let go of them.
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/world/KsTopologyInfo.h"
#include "platform/windows/world/WindowsApi.h"

namespace winfake {

std::atomic<int>& liveObjects();

// The threads that called a fake object (reference counting, QueryInterface, the property set),
// since the last clear.
std::set<DWORD> comCallThreads();
void clearComCallThreads();
void noteComCall();

// Reference counting and QueryInterface for one interface (and IUnknown).
template <class Interface>
class ComObject : public Interface {
public:
    ComObject() { ++liveObjects(); }
    virtual ~ComObject() { --liveObjects(); }
    ULONG STDMETHODCALLTYPE AddRef() override {
        noteComCall();
        return ++m_refs;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        noteComCall();
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        noteComCall();
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == Iid()) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

protected:
    virtual const IID& Iid() const = 0;

private:
    std::atomic<ULONG> m_refs{1};
};

// What the fake objects are told to do besides answering from the emulated camera.
struct ComBehaviour {
    bool friendlyNameNotText = false;  // the bag answers "FriendlyName" with a number
    bool noPropertySet = false;        // the filter has no IKsPropertySet
    HRESULT categoryResult = S_OK;     // CreateClassEnumerator's answer (S_FALSE: empty category)
    HRESULT enumeratorResult = S_OK;   // CoCreateInstance's answer for the device enumerator
};

// The system device enumerator over an emulated world (a new reference).
ICreateDevEnum* makeDeviceEnumerator(std::shared_ptr<lumo::os::IDeviceWorld> world,
                                     std::shared_ptr<const ComBehaviour> behaviour);

// One property-set call as it reached the filter.
struct PropertySetCall {
    bool set = false;
    GUID propSet{};
    ULONG id = 0;
    ULONG instanceLength = 0;
    ULONG dataLength = 0;
    bool instanceIsBlockData = false;  // the instance data is the block's data area (offset 24)
    std::vector<std::uint8_t> block;   // the property data as it arrived (set) or left (get)
};
std::vector<PropertySetCall>& propertySetCalls();

}  // namespace winfake
