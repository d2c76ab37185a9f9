/*
 * Hand-driven fakes of the platform's device interfaces for transport tests. FakeWorld opens a
 * FakeHandle only for known, unheld paths, and all its handles share one IoState. Each handle
 * records every request and answers it according to that state's mode, either at once or through a
 * FakePendingIo that the caller later waits on, queries or cancels. FakeFilter hands out whichever
 * topology, property set and control fakes the test assigned, and reports E_NOINTERFACE for each
 * one left null. A test fills the public fields first, runs the transport, and then reads the
 * recorded vectors and counters.
 */
#pragma once
// A small hand-driven device world for the transport cases that need precise control:
// requests that complete at once, stay pending or fail; paths held open elsewhere; chosen
// topologies; missing interfaces. Everything the transport hands down is recorded.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceWorld.h"
#include "platform/NodeListTopology.h"

namespace fake {

using namespace lumo::os;

// Records every pause; time moves only by them.
class RecordingClock final : public IClock {
public:
    // Each pause is logged and added to the current time, so time moves only when the code under
    // test sleeps.
    void Sleep(std::uint32_t ms) override {
        sleeps.push_back(ms);
        nowMs += ms;
    }
    std::uint32_t GetTickCount() override { return nowMs; }
    // The counter runs in microseconds (milliseconds × 1000 at a frequency of 1,000,000), so it
    // agrees with GetTickCount: 1000 ms reads as 1,000,000 ticks, one second.
    std::int64_t QueryPerformanceCounter() override { return static_cast<std::int64_t>(nowMs) * 1000; }
    std::int64_t QueryPerformanceFrequency() override { return 1'000'000; }
    std::vector<std::uint32_t> sleeps;
    std::uint32_t nowMs = 1000;
};

// How the next device-path request behaves.
enum class IoMode { CompleteAtOnce, FailAtOnce, PendingCompletes, PendingFails, PendingTimesOut };

// One request as it was handed down; outAtCall is copied before any reply is written, so it shows
// what the caller left in the buffer.
struct IoRecord {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> outAtCall;  // the output buffer as handed down
    std::uint32_t outLength = 0;
};

// Shared by the world, its handles and their pending requests. Changing mode affects only requests
// issued afterwards, and the counters add up across all handles.
struct IoState {
    IoMode mode = IoMode::CompleteAtOnce;
    std::vector<std::uint8_t> reply;  // written to the output buffer on completion
    std::vector<IoRecord> requests;
    int waits = 0;
    std::uint32_t lastWaitMs = 0;
    int cancels = 0;
    bool pendingAlive = false;  // a pending request not yet completed or cancelled
    // Goes up in each FakeHandle's constructor and down in its destructor, so zero means every
    // handle has been closed.
    int openHandles = 0;
};

class FakePendingIo final : public IPendingIo {
public:
    // out is the caller's buffer and is written only in Wait; creating the object marks a request
    // as pending.
    FakePendingIo(std::shared_ptr<IoState> s, std::uint8_t* out, std::uint32_t outLength)
        : m_s(std::move(s)), m_out(out), m_outLength(outLength) {
        m_s->pendingAlive = true;
    }
    // Counts in a static that every instance shares and that nothing here resets.
    ~FakePendingIo() override {
        // A request still running when its record goes away would write into freed buffers.
        if (m_s->pendingAlive) {
            m_s->pendingAlive = false;
            ++leakedCount();
        }
    }
    // Only PendingTimesOut leaves the request pending. Every other mode resolves it, but only
    // PendingCompletes copies the reply, capped by the buffer's length (a 5-byte reply into 3
    // bytes gives 3). PendingFails resolves with nothing copied and reports its failure in
    // GetResult.
    std::uint32_t Wait(std::uint32_t ms) override {
        ++m_s->waits;
        m_s->lastWaitMs = ms;
        if (m_s->mode == IoMode::PendingTimesOut) return WAIT_TIMEOUT;
        if (m_s->mode == IoMode::PendingCompletes) {
            const auto n = std::min<std::size_t>(m_s->reply.size(), m_outLength);
            for (std::size_t i = 0; i < n; ++i) m_out[i] = m_s->reply[i];
            m_returned = static_cast<std::uint32_t>(n);
        }
        m_s->pendingAlive = false;
        return WAIT_OBJECT_0;
    }
    // Outside PendingFails it reports the count Wait copied, which is zero if Wait copied nothing
    // or never ran.
    bool GetResult(std::uint32_t* bytesReturned, std::uint32_t* lastError) override {
        if (m_s->mode == IoMode::PendingFails) {
            *lastError = ERROR_GEN_FAILURE;
            return false;
        }
        *bytesReturned = m_returned;
        return true;
    }
    void Cancel() override {
        ++m_s->cancels;
        m_s->pendingAlive = false;
    }
    // A function-local static, so the count is the same across all instances and tests in the
    // process.
    static int& leakedCount() {
        static int n = 0;
        return n;
    }

private:
    std::shared_ptr<IoState> m_s;
    std::uint8_t* m_out;
    std::uint32_t m_outLength;
    std::uint32_t m_returned = 0;
};

class FakeHandle final : public IDeviceHandle {
public:
    FakeHandle(std::shared_ptr<IoState> s, std::uint32_t id) : m_s(std::move(s)), m_id(id) { ++m_s->openHandles; }
    ~FakeHandle() override { --m_s->openHandles; }
    // Records the request first, then answers it by mode. CompleteAtOnce copies up to outLength
    // bytes of the reply and returns true. FailAtOnce returns false with ERROR_GEN_FAILURE. The
    // pending modes return false with ERROR_IO_PENDING and hand back a FakePendingIo that writes
    // into the same output buffer.
    bool DeviceIoControl(std::uint32_t code, const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t* bytesReturned, std::unique_ptr<IPendingIo>* pending,
                         std::uint32_t* lastError) override {
        IoRecord r;
        r.code = code;
        auto* i = static_cast<const std::uint8_t*>(in);
        r.in.assign(i, i + inLength);
        auto* o = static_cast<std::uint8_t*>(out);
        r.outAtCall.assign(o, o + outLength);
        r.outLength = outLength;
        m_s->requests.push_back(r);
        switch (m_s->mode) {
            case IoMode::CompleteAtOnce: {
                const auto n = std::min<std::size_t>(m_s->reply.size(), outLength);
                for (std::size_t k = 0; k < n; ++k) o[k] = m_s->reply[k];
                *bytesReturned = static_cast<std::uint32_t>(n);
                return true;
            }
            case IoMode::FailAtOnce:
                *lastError = ERROR_GEN_FAILURE;
                return false;
            default:
                *pending = std::make_unique<FakePendingIo>(m_s, o, outLength);
                *lastError = ERROR_IO_PENDING;
                return false;
        }
    }
    // Returns the id the world assigned, which tests can match against the trace.
    std::uint32_t TraceValue() const override { return m_id; }

private:
    std::shared_ptr<IoState> m_s;
    std::uint32_t m_id;
};

struct PropSetCall {
    bool set = false;
    Guid propSet;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> instance;
    std::vector<std::uint8_t> property;
    bool instanceInsideProperty = false;  // instance data points into the property block
    // Set to the instance pointer minus the property pointer on every call, even when the instance
    // lies outside the block.
    std::ptrdiff_t instanceOffset = -1;
};

// Records every set and get and returns result for both; a get also writes reply into the property
// block.
class FakePropertySet final : public IKsPropertySet {
public:
    HRESULT Set(const Guid& propSet, std::uint32_t id, const void* instanceData, std::uint32_t instanceLength,
                const void* propertyData, std::uint32_t dataLength) override {
        record(true, propSet, id, instanceData, instanceLength, propertyData, dataLength);
        return result;
    }
    HRESULT Get(const Guid& propSet, std::uint32_t id, const void* instanceData, std::uint32_t instanceLength,
                void* propertyData, std::uint32_t dataLength, std::uint32_t* bytesReturned) override {
        record(false, propSet, id, instanceData, instanceLength, propertyData, dataLength);
        auto* p = static_cast<std::uint8_t*>(propertyData);
        // The maker's driver answers in the data area at offset 24.
        for (std::size_t k = 0; k < reply.size() && 24 + k < dataLength; ++k) p[24 + k] = reply[k];
        *bytesReturned = returned ? *returned : dataLength;
        return result;
    }
    HRESULT result = S_OK;
    std::vector<std::uint8_t> reply;
    std::optional<std::uint32_t> returned;  // the count a get reports (the whole block when unset)
    std::vector<PropSetCall> calls;

private:
    // The instance counts as inside when its whole range lies within the property block. For
    // example, a 32-byte instance at the start of a 56-byte block has offset 0 and is inside.
    void record(bool set, const Guid& g, std::uint32_t id, const void* inst, std::uint32_t instLen, const void* prop,
                std::uint32_t propLen) {
        PropSetCall c;
        c.set = set;
        c.propSet = g;
        c.id = id;
        auto* i = static_cast<const std::uint8_t*>(inst);
        auto* p = static_cast<const std::uint8_t*>(prop);
        c.instance.assign(i, i + instLen);
        c.property.assign(p, p + propLen);
        c.instanceOffset = i - p;
        c.instanceInsideProperty = i >= p && i + instLen <= p + propLen;
        calls.push_back(std::move(c));
    }
};

using FakeTopology = NodeListTopology;

// Standard video controls: a range and a value per property id; records every query.
class FakeControls final : public IVideoControlValues {
public:
    // min to capsFlags answer GetRange; val and curFlags answer Get unless getResult holds a
    // failure for that property.
    struct Control {
        std::int32_t min, max, step, def, capsFlags, val, curFlags;
        HRESULT getResult = S_OK;
    };
    // The query is recorded before the lookup, so even unknown properties, which get E_INVALIDARG,
    // appear in rangeQueries.
    HRESULT GetRange(std::int32_t property, std::int32_t* min, std::int32_t* max, std::int32_t* step,
                     std::int32_t* defaultValue, std::int32_t* flags) override {
        rangeQueries.push_back(property);
        auto it = controls.find(property);
        if (it == controls.end()) return E_INVALIDARG;
        *min = it->second.min, *max = it->second.max, *step = it->second.step, *defaultValue = it->second.def;
        *flags = it->second.capsFlags;
        return S_OK;
    }
    // A known property can still fail through its getResult, and then its outputs are left
    // unwritten.
    HRESULT Get(std::int32_t property, std::int32_t* value, std::int32_t* flags) override {
        getQueries.push_back(property);
        auto it = controls.find(property);
        if (it == controls.end()) return E_INVALIDARG;
        if (it->second.getResult != S_OK) return it->second.getResult;
        *value = it->second.val;
        *flags = it->second.curFlags;
        return S_OK;
    }
    std::map<std::int32_t, Control> controls;
    std::vector<std::int32_t> rangeQueries, getQueries;
};

class FakeFilter final : public ICaptureFilter {
public:
    // Each query hands out the assigned pointer, null included, and reports E_NOINTERFACE when it
    // is null.
    HRESULT QueryTopologyInfo(std::shared_ptr<ITopologyInfo>* out) override {
        *out = topology;
        return topology ? S_OK : E_NOINTERFACE;
    }
    HRESULT QueryPropertySet(std::shared_ptr<IKsPropertySet>* out) override {
        *out = propertySet;
        return propertySet ? S_OK : E_NOINTERFACE;
    }
    HRESULT QueryVideoProcAmp(std::shared_ptr<IVideoProcAmp>* out) override {
        *out = procAmp;
        return procAmp ? S_OK : E_NOINTERFACE;
    }
    HRESULT QueryCameraControl(std::shared_ptr<ICameraControl>* out) override {
        *out = cameraControl;
        return cameraControl ? S_OK : E_NOINTERFACE;
    }
    std::shared_ptr<ITopologyInfo> topology;
    std::shared_ptr<FakePropertySet> propertySet;
    std::shared_ptr<FakeControls> procAmp;
    std::shared_ptr<FakeControls> cameraControl;
};

struct OpenCall {
    std::wstring path;
    std::uint32_t access, share, flags;
};

class FakeWorld final : public IDeviceWorld {
public:
    // Returns S_FALSE without setting the enumerator, so no device is ever enumerated through this
    // world.
    HRESULT CreateClassEnumerator(const Guid&, std::shared_ptr<IEnumMoniker>*) override { return S_FALSE; }
    // Every attempt is recorded, even failed ones. A held path gives a sharing violation even when
    // it is also known. Handles are numbered from 0x41 upward, because nextHandle is incremented
    // before use.
    std::unique_ptr<IDeviceHandle> CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                              std::uint32_t flags, std::uint32_t* lastError) override {
        opens.push_back({path, access, share, flags});
        if (heldPaths.count(path)) {
            *lastError = ERROR_SHARING_VIOLATION;
            return nullptr;
        }
        if (!knownPaths.count(path)) {
            *lastError = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return std::make_unique<FakeHandle>(io, ++nextHandle);
    }
    bool SetupDeviceOfInterface(const std::wstring& path, SetupDevice* out) override {
        setupAsked.push_back(path);
        auto it = setupEntries.find(path);
        if (it == setupEntries.end()) return false;
        *out = it->second;
        return true;
    }
    // Device notices are not supported: it returns 0 with ERROR_NOT_SUPPORTED.
    std::uint64_t RegisterDeviceNotification(DeviceNoticeCallback, const DeviceInterfaceNotice&, std::uint32_t,
                                             std::uint32_t* lastError) override {
        *lastError = ERROR_NOT_SUPPORTED;
        return 0;
    }
    bool UnregisterDeviceNotification(std::uint64_t, std::uint32_t*) override { return false; }
    bool QueryDevicePlace(const std::wstring& path, DevicePlace* place) override {
        auto it = places.find(path);
        if (it == places.end()) return false;
        *place = it->second;
        return true;
    }

    std::shared_ptr<IoState> io = std::make_shared<IoState>();
    // Only whether a path is present as a key is checked; the int values are never read.
    std::map<std::wstring, int> knownPaths, heldPaths;
    std::map<std::wstring, DevicePlace> places;
    std::vector<OpenCall> opens;
    std::uint32_t nextHandle = 0x40;
    std::map<std::wstring, SetupDevice> setupEntries;  // by interface path
    std::vector<std::wstring> setupAsked;              // the interface paths asked for
};

}  // namespace fake
