/*
 * Wraps the emulated world's device objects in COM objects of the DirectShow and kernel-streaming
 * shapes, so code written against those interfaces runs on the emulated camera. Control runs from
 * makeDeviceEnumerator through CreateClassEnumerator, then the moniker walk's Next, then a
 * moniker's BindToStorage or BindToObject, to the property bag and the filter. The filter's
 * QueryInterface hands out topology, property-set and video-control wrappers. Each wrapper owns
 * shared pointers to its emulated object and to one ComBehaviour, which is passed down the chain
 * and makes chosen steps fail or answer oddly. Objects are created with new and handed out holding
 * their first reference, and unmodelled methods answer E_NOTIMPL. The live-object counter, the
 * calling-thread set and the property-set log are process-wide state for tests to inspect.
 */
#include "FakeComObjects.h"

#include <cstring>
#include <mutex>

namespace winfake {

// A function-local static, so the counter exists on first use, before any fake object's
// constructor increments it, whatever the order of static initialisation.
std::atomic<int>& liveObjects() {
    static std::atomic<int> count{0};
    return count;
}

namespace {
// Holds the threads seen by noteComCall. Every access goes through g_threadsMutex, since fakes may
// be called from several threads.
std::mutex g_threadsMutex;
std::set<DWORD> g_threads;
}  // namespace

// Returns a copy taken under the lock, so the caller can inspect it while other threads keep
// calling fakes.
std::set<DWORD> comCallThreads() {
    std::lock_guard lock(g_threadsMutex);
    return g_threads;
}

void clearComCallThreads() {
    std::lock_guard lock(g_threadsMutex);
    g_threads.clear();
}

// A set, so a thread that calls many times is listed once.
void noteComCall() {
    std::lock_guard lock(g_threadsMutex);
    g_threads.insert(::GetCurrentThreadId());
}

// The property-set fake appends to this on each Set and Get, in call order.
std::vector<PropertySetCall>& propertySetCalls() {
    static std::vector<PropertySetCall> calls;
    return calls;
}

namespace {

using lumo::os::winworld::fromSystemGuid;

// Defines an override that ignores its arguments and returns E_NOTIMPL. The arguments are given as
// types only, so no parameter names are needed.
#define LUMO_FAKE_NOTIMPL(name, ...)                       \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
        return E_NOTIMPL;                                  \
    }

class FakePropertyBag final : public ComObject<IPropertyBag> {
public:
    FakePropertyBag(std::shared_ptr<lumo::os::IPropertyBag> bag, std::shared_ptr<const ComBehaviour> behaviour)
        : m_bag(std::move(bag)), m_behaviour(std::move(behaviour)) {}
    // A null name or value gives E_POINTER. With friendlyNameNotText, FriendlyName comes back as
    // VT_I4 holding 7, so a caller expecting text meets a non-string variant. Every other read
    // forwards to the emulated bag. A failing emulated result is returned unchanged and the
    // variant is left untouched. On success the text becomes a newly allocated BSTR that the
    // caller must free, for instance with VariantClear. The error log is ignored.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (!name || !value) return E_POINTER;
        if (m_behaviour->friendlyNameNotText && std::wstring(name) == L"FriendlyName") {
            value->vt = VT_I4;
            value->lVal = 7;
            return S_OK;
        }
        std::wstring text;
        // The emulated result is an unsigned code. Cast to HRESULT, codes with the top bit set
        // become negative and so count as failures.
        const auto hr = static_cast<HRESULT>(m_bag->Read(name, text));
        if (hr < 0) return hr;
        value->vt = VT_BSTR;
        // Allocated by length rather than by terminator, so the BSTR holds exactly the emulated
        // text, embedded nulls included.
        value->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    LUMO_FAKE_NOTIMPL(Write, LPCOLESTR, VARIANT*)

protected:
    const IID& Iid() const override { return IID_IPropertyBag; }

private:
    std::shared_ptr<lumo::os::IPropertyBag> m_bag;
    std::shared_ptr<const ComBehaviour> m_behaviour;
};

// Answers only the node count and the node types from the emulated topology; the other methods are
// E_NOTIMPL.
class FakeTopology final : public ComObject<IKsTopologyInfo> {
public:
    explicit FakeTopology(std::shared_ptr<lumo::os::ITopologyInfo> topology) : m_topology(std::move(topology)) {}
    LUMO_FAKE_NOTIMPL(get_NumCategories, DWORD*)
    LUMO_FAKE_NOTIMPL(get_Category, DWORD, GUID*)
    LUMO_FAKE_NOTIMPL(get_NumConnections, DWORD*)
    LUMO_FAKE_NOTIMPL(get_ConnectionInfo, DWORD, KSTOPOLOGY_CONNECTION*)
    LUMO_FAKE_NOTIMPL(get_NodeName, DWORD, WCHAR*, DWORD, DWORD*)
    LUMO_FAKE_NOTIMPL(CreateNodeInstance, DWORD, REFIID, void**)
    HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) override {
        // The count is written whatever the emulated call returns. It is 0 if the emulated call
        // leaves n unset.
        std::uint32_t n = 0;
        const auto hr = static_cast<HRESULT>(m_topology->get_NumNodes(&n));
        *count = n;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) override {
        // The node type is converted and written even when the emulated call fails, so only hr
        // tells whether it means anything.
        lumo::os::Guid g;
        const auto hr = static_cast<HRESULT>(m_topology->get_NodeType(node, &g));
        *type = lumo::os::winworld::toSystemGuid(g);
        return hr;
    }

protected:
    // The topology IID comes from KsTopologyInfo.h rather than from the system headers.
    const IID& Iid() const override { return kIID_IKsTopologyInfo; }

private:
    std::shared_ptr<lumo::os::ITopologyInfo> m_topology;
};

// Forwards property-set Get and Set to the emulated filter, noting the calling thread and logging
// each call in propertySetCalls().
class FakeKsPropertySet final : public ComObject<IKsPropertySet> {
public:
    explicit FakeKsPropertySet(std::shared_ptr<lumo::os::IKsPropertySet> set) : m_set(std::move(set)) {}
    HRESULT STDMETHODCALLTYPE Set(REFGUID propSet, DWORD id, void* instance, DWORD instanceLength, void* data,
                                  DWORD dataLength) override {
        noteComCall();
        // Logged before forwarding, so the block holds the data as the caller sent it, even if the
        // emulated Set changes or rejects it.
        record(true, propSet, id, instance, instanceLength, data, dataLength);
        return static_cast<HRESULT>(
            m_set->Set(fromSystemGuid(propSet), id, instance, instanceLength, data, dataLength));
    }
    HRESULT STDMETHODCALLTYPE Get(REFGUID propSet, DWORD id, void* instance, DWORD instanceLength, void* data,
                                  DWORD dataLength, DWORD* returned) override {
        noteComCall();
        std::uint32_t n = 0;
        const auto hr = static_cast<HRESULT>(
            m_set->Get(fromSystemGuid(propSet), id, instance, instanceLength, data, dataLength, &n));
        // The returned count is optional here; with a null pointer it is dropped.
        if (returned) *returned = n;
        // Logged after the emulated Get, so the block holds what was written back into the
        // caller's buffer. It copies all dataLength bytes, not just the returned count.
        record(false, propSet, id, instance, instanceLength, data, dataLength);
        return hr;
    }
    LUMO_FAKE_NOTIMPL(QuerySupported, REFGUID, DWORD, DWORD*)

protected:
    const IID& Iid() const override { return IID_IKsPropertySet; }

private:
    // Builds one PropertySetCall from the raw arguments and appends it to the global log. The GUID
    // is copied, and a zero dataLength gives an empty block.
    static void record(bool set, REFGUID propSet, DWORD id, void* instance, DWORD instanceLength, void* data,
                       DWORD dataLength) {
        PropertySetCall call;
        call.set = set;
        call.propSet = propSet;
        call.id = id;
        call.instanceLength = instanceLength;
        call.dataLength = dataLength;
        // True only when instance points exactly 24 bytes past the start of data. With data at
        // 0x1000, an instance at 0x1018 counts, while 0x1000 or 0x1020 does not.
        call.instanceIsBlockData = instance == static_cast<std::uint8_t*>(data) + 24;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        call.block.assign(bytes, bytes + dataLength);
        propertySetCalls().push_back(std::move(call));
    }
    std::shared_ptr<lumo::os::IKsPropertySet> m_set;
};

// One template serves IAMVideoProcAmp and IAMCameraControl, whose GetRange, Get and Set share a
// shape. The IID given at construction is what Iid reports, so QueryInterface answers for the
// right interface. Set answers E_NOTIMPL, so the controls are read-only.
template <class Controls>
class FakeVideoControls final : public ComObject<Controls> {
public:
    FakeVideoControls(std::shared_ptr<lumo::os::IVideoControlValues> controls, const IID& iid)
        : m_controls(std::move(controls)), m_iid(iid) {}
    HRESULT STDMETHODCALLTYPE GetRange(long property, long* min, long* max, long* step, long* def,
                                       long* flags) override {
        // Zeroed so every output is defined. All five are written back whatever the emulated call
        // returns, and hr tells whether they hold anything.
        std::int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
        const auto hr = static_cast<HRESULT>(m_controls->GetRange(property, &a, &b, &c, &d, &e));
        *min = a, *max = b, *step = c, *def = d, *flags = e;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Get(long property, long* value, long* flags) override {
        // As in GetRange, value and flags are written back even on failure.
        std::int32_t v = 0, f = 0;
        const auto hr = static_cast<HRESULT>(m_controls->Get(property, &v, &f));
        *value = v, *flags = f;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Set(long, long, long) override { return E_NOTIMPL; }

protected:
    const IID& Iid() const override { return m_iid; }

private:
    std::shared_ptr<lumo::os::IVideoControlValues> m_controls;
    IID m_iid;
};

class FakeFilter final : public ComObject<IBaseFilter> {
public:
    FakeFilter(std::shared_ptr<lumo::os::ICaptureFilter> filter, std::shared_ptr<const ComBehaviour> behaviour)
        : m_filter(std::move(filter)), m_behaviour(std::move(behaviour)) {}
    // Each supported extra interface is answered with a newly allocated wrapper holding one
    // reference. Two queries therefore give two distinct objects, each to be released. The
    // wrappers answer QueryInterface only for IUnknown and their own IID, not back for
    // IBaseFilter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == kIID_IKsTopologyInfo) {
            std::shared_ptr<lumo::os::ITopologyInfo> t;
            // A nonzero emulated result or a null object both read as the interface being absent.
            if (m_filter->QueryTopologyInfo(&t) != 0u || !t) return E_NOINTERFACE;
            *out = static_cast<IKsTopologyInfo*>(new FakeTopology(std::move(t)));
            return S_OK;
        }
        if (iid == IID_IKsPropertySet) {
            std::shared_ptr<lumo::os::IKsPropertySet> p;
            // noPropertySet refuses before the emulated filter is asked, so the emulated property
            // set is never reached.
            if (m_behaviour->noPropertySet || m_filter->QueryPropertySet(&p) != 0u || !p) return E_NOINTERFACE;
            *out = static_cast<IKsPropertySet*>(new FakeKsPropertySet(std::move(p)));
            return S_OK;
        }
        if (iid == IID_IAMVideoProcAmp) {
            std::shared_ptr<lumo::os::IVideoProcAmp> v;
            if (m_filter->QueryVideoProcAmp(&v) != 0u || !v) return E_NOINTERFACE;
            *out = static_cast<IAMVideoProcAmp*>(new FakeVideoControls<IAMVideoProcAmp>(std::move(v), iid));
            return S_OK;
        }
        if (iid == IID_IAMCameraControl) {
            std::shared_ptr<lumo::os::ICameraControl> c;
            if (m_filter->QueryCameraControl(&c) != 0u || !c) return E_NOINTERFACE;
            *out = static_cast<IAMCameraControl*>(new FakeVideoControls<IAMCameraControl>(std::move(c), iid));
            return S_OK;
        }
        // IUnknown and IBaseFilter fall through to the base, which adds a reference to this filter
        // itself.
        return ComObject<IBaseFilter>::QueryInterface(iid, out);
    }
    LUMO_FAKE_NOTIMPL(GetClassID, CLSID*)
    LUMO_FAKE_NOTIMPL(Stop)
    LUMO_FAKE_NOTIMPL(Pause)
    LUMO_FAKE_NOTIMPL(Run, REFERENCE_TIME)
    LUMO_FAKE_NOTIMPL(GetState, DWORD, FILTER_STATE*)
    LUMO_FAKE_NOTIMPL(SetSyncSource, IReferenceClock*)
    LUMO_FAKE_NOTIMPL(GetSyncSource, IReferenceClock**)
    LUMO_FAKE_NOTIMPL(EnumPins, IEnumPins**)
    LUMO_FAKE_NOTIMPL(FindPin, LPCWSTR, IPin**)
    LUMO_FAKE_NOTIMPL(QueryFilterInfo, FILTER_INFO*)
    LUMO_FAKE_NOTIMPL(JoinFilterGraph, IFilterGraph*, LPCWSTR)
    LUMO_FAKE_NOTIMPL(QueryVendorInfo, LPWSTR*)

protected:
    const IID& Iid() const override { return IID_IBaseFilter; }

private:
    std::shared_ptr<lumo::os::ICaptureFilter> m_filter;
    std::shared_ptr<const ComBehaviour> m_behaviour;
};

class FakeMoniker final : public ComObject<IMoniker> {
public:
    FakeMoniker(std::shared_ptr<lumo::os::IMoniker> moniker, std::shared_ptr<const ComBehaviour> behaviour)
        : m_moniker(std::move(moniker)), m_behaviour(std::move(behaviour)) {}
    // Only IPropertyBag can be bound. An emulated failure code is returned as is, with out left
    // null. The new bag shares this moniker's behaviour, so friendlyNameNotText reaches it.
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IPropertyBag) return E_NOINTERFACE;
        std::shared_ptr<lumo::os::IPropertyBag> bag;
        const auto hr = static_cast<HRESULT>(m_moniker->BindToStorage(&bag));
        if (hr < 0) return hr;
        *out = static_cast<IPropertyBag*>(new FakePropertyBag(std::move(bag), m_behaviour));
        return S_OK;
    }
    // Only IBaseFilter can be bound. The filter wrapper gets the same behaviour, which decides
    // whether it offers a property set.
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IBaseFilter) return E_NOINTERFACE;
        std::shared_ptr<lumo::os::ICaptureFilter> filter;
        const auto hr = static_cast<HRESULT>(m_moniker->BindToObject(&filter));
        if (hr < 0) return hr;
        *out = static_cast<IBaseFilter*>(new FakeFilter(std::move(filter), m_behaviour));
        return S_OK;
    }
    LUMO_FAKE_NOTIMPL(GetClassID, CLSID*)
    LUMO_FAKE_NOTIMPL(IsDirty)
    LUMO_FAKE_NOTIMPL(Load, IStream*)
    LUMO_FAKE_NOTIMPL(Save, IStream*, BOOL)
    LUMO_FAKE_NOTIMPL(GetSizeMax, ULARGE_INTEGER*)
    LUMO_FAKE_NOTIMPL(Reduce, IBindCtx*, DWORD, IMoniker**, IMoniker**)
    LUMO_FAKE_NOTIMPL(ComposeWith, IMoniker*, BOOL, IMoniker**)
    LUMO_FAKE_NOTIMPL(Enum, BOOL, IEnumMoniker**)
    LUMO_FAKE_NOTIMPL(IsEqual, IMoniker*)
    LUMO_FAKE_NOTIMPL(Hash, DWORD*)
    LUMO_FAKE_NOTIMPL(IsRunning, IBindCtx*, IMoniker*, IMoniker*)
    LUMO_FAKE_NOTIMPL(GetTimeOfLastChange, IBindCtx*, IMoniker*, FILETIME*)
    LUMO_FAKE_NOTIMPL(Inverse, IMoniker**)
    LUMO_FAKE_NOTIMPL(CommonPrefixWith, IMoniker*, IMoniker**)
    LUMO_FAKE_NOTIMPL(RelativePathTo, IMoniker*, IMoniker**)
    LUMO_FAKE_NOTIMPL(GetDisplayName, IBindCtx*, IMoniker*, LPOLESTR*)
    LUMO_FAKE_NOTIMPL(ParseDisplayName, IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**)
    LUMO_FAKE_NOTIMPL(IsSystemMoniker, DWORD*)

protected:
    const IID& Iid() const override { return IID_IMoniker; }

private:
    std::shared_ptr<lumo::os::IMoniker> m_moniker;
    std::shared_ptr<const ComBehaviour> m_behaviour;
};

class FakeEnumMoniker final : public ComObject<IEnumMoniker> {
public:
    FakeEnumMoniker(std::shared_ptr<lumo::os::IEnumMoniker> walk, std::shared_ptr<const ComBehaviour> behaviour)
        : m_walk(std::move(walk)), m_behaviour(std::move(behaviour)) {}
    // Fetches one moniker per call; any other count is E_INVALIDARG. The emulated walk's result
    // decides the rest. S_OK gives one new moniker wrapper and fetched 1, while S_FALSE or any
    // error is passed back with out null and fetched 0.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** out, ULONG* fetched) override {
        if (count != 1 || !out) return E_INVALIDARG;
        *out = nullptr;
        std::shared_ptr<lumo::os::IMoniker> moniker;
        const auto hr = static_cast<HRESULT>(m_walk->Next(&moniker));
        // For example, if the emulated walk answers S_FALSE, fetched becomes 0 and out stays null.
        if (fetched) *fetched = hr == S_OK ? 1 : 0;
        if (hr != S_OK) return hr;
        *out = new FakeMoniker(std::move(moniker), m_behaviour);
        return S_OK;
    }
    // Rewinding is left entirely to the emulated walk.
    HRESULT STDMETHODCALLTYPE Reset() override { return static_cast<HRESULT>(m_walk->Reset()); }
    LUMO_FAKE_NOTIMPL(Skip, ULONG)
    LUMO_FAKE_NOTIMPL(Clone, IEnumMoniker**)

protected:
    const IID& Iid() const override { return IID_IEnumMoniker; }

private:
    std::shared_ptr<lumo::os::IEnumMoniker> m_walk;
    std::shared_ptr<const ComBehaviour> m_behaviour;
};

class FakeDeviceEnumerator final : public ComObject<ICreateDevEnum> {
public:
    FakeDeviceEnumerator(std::shared_ptr<lumo::os::IDeviceWorld> world, std::shared_ptr<const ComBehaviour> behaviour)
        : m_world(std::move(world)), m_behaviour(std::move(behaviour)) {}
    // flags must be 0. A categoryResult other than S_OK is returned before the world is consulted,
    // so S_FALSE acts as an empty category without any walk. Otherwise, any result but S_OK from
    // the world, S_FALSE included, is returned with out null.
    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) override {
        *out = nullptr;
        if (flags != 0) return E_INVALIDARG;
        if (m_behaviour->categoryResult != S_OK) return m_behaviour->categoryResult;
        std::shared_ptr<lumo::os::IEnumMoniker> walk;
        const auto hr = static_cast<HRESULT>(m_world->CreateClassEnumerator(fromSystemGuid(category), &walk));
        if (hr != S_OK) return hr;
        *out = new FakeEnumMoniker(std::move(walk), m_behaviour);
        return S_OK;
    }

protected:
    const IID& Iid() const override { return IID_ICreateDevEnum; }

private:
    std::shared_ptr<lumo::os::IDeviceWorld> m_world;
    std::shared_ptr<const ComBehaviour> m_behaviour;
};

}  // namespace

// The caller receives the object's only reference and releases it. liveObjects() drops back only
// as the objects created down the chain are released.
ICreateDevEnum* makeDeviceEnumerator(std::shared_ptr<lumo::os::IDeviceWorld> world,
                                     std::shared_ptr<const ComBehaviour> behaviour) {
    return new FakeDeviceEnumerator(std::move(world), std::move(behaviour));
}

}  // namespace winfake
