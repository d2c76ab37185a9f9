/*
 * Fakes the library's C exports for tests: a process-wide Sdk object holds scriptable cameras, a
 * call log and a firmware image, all under one mutex that each export that reads or changes that
 * state takes. Cameras are staged in attached by addCamera and become visible to the index-based
 * exports only after TAVIX_EnumDevs copies them into devs; FreeDevs and DevsDelByPath take them
 * out again. Index arguments always refer to devs. A test typically calls reset, adds cameras and
 * an image, drives the code under test, then inspects calls() and cameras(). notify delivers
 * device-change notices to whatever DeviceChangeRegister stored.
 */
#include "tests/tool/FakeSdk.h"
#include <cstdio>

#include "platform/NoticeWindow.h"
#include "sdk/device/ExFwHeader.h"
#include "tests/support/BitwiseCrc16.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace lumo::tool::fake {

// A function-local static, so every caller in the process shares one instance, built on first use.
Sdk& Sdk::get() {
    static Sdk sdk;
    return sdk;
}

// signatureRefusal, signatureComment and seq are not touched here, so they keep their values
// across tests and log sequence numbers keep rising.
void Sdk::reset() {
    std::lock_guard lock(mutex);
    devs.clear();
    attached.clear();
    notAdmitted.clear();
    log.clear();
    image.clear();
    loadOk = true;
    enumOk = true;
    recipient = nullptr;
    onEnum = nullptr;
    holdWrites = false;
}

void Sdk::addCamera(Camera c) {
    std::lock_guard lock(mutex);
    // A romSize of 0xFFFFFFFF leaves rom empty; an empty rom makes reads return 0xFF and makes
    // writes and erases change nothing.
    if (c.rom.empty()) c.rom.assign(c.romSize == 0xFFFFFFFF ? 0 : c.romSize, 0xFF);
    if (c.path.empty()) {
        wchar_t buf[160];
        // The ordinal is attached.size() + 1, so the first camera with default ids gets
        // VID_1234&PID_5678 and 00000001. EnumDevs tells cameras apart only by this path.
        std::swprintf(
            buf, 160,
            L"\\\\?\\USB#VID_%04X&PID_%04X&MI_00#7&%08X&0&0000#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL", c.vid,
            c.pid, unsigned(attached.size() + 1));
        c.path = buf;
    }
    // Same ordinal as the path, so the first camera gets port "1-1".
    if (c.port.empty()) c.port = "1-" + std::to_string(attached.size() + 1);
    attached.push_back(std::move(c));
}

void Sdk::removeCamera(std::size_t index) {
    std::lock_guard lock(mutex);
    // Only the staged list changes: a camera already copied into devs stays there until FreeDevs
    // or DevsDelByPath removes it. An out-of-range index does nothing.
    if (index < attached.size()) attached.erase(attached.begin() + static_cast<long>(index));
}

// An empty fn matches every function and a negative idx matches every index; matches come back as
// copies in call order.
std::vector<Call> Sdk::calls(const std::string& fn, int idx) {
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const auto& c : log)
        if ((fn.empty() || c.fn == fn) && (idx < 0 || c.idx == idx)) out.push_back(c);
    return out;
}

// Returns a copy taken under the lock, so a test can check ROM bytes written through ExtRomWrite.
std::vector<Camera> Sdk::cameras() {
    std::lock_guard lock(mutex);
    return devs;
}

void Sdk::setImage(std::vector<std::uint8_t> img, bool ok) {
    std::lock_guard lock(mutex);
    image = std::move(img);
    loadOk = ok;
}

// Takes no lock: every caller already holds the mutex. seq is incremented first, so the first
// recorded call gets 1.
void Sdk::record(const std::string& fn, std::uint8_t idx, std::uint32_t a, std::uint32_t b) {
    log.push_back({fn, idx, a, b, ++seq});
}

void Sdk::notify(std::uint32_t eventType, const std::uint8_t classGuid[16], const std::wstring& name,
                 std::uint32_t deviceType) {
    // The recipient is read under the lock, but the callback runs without it. std::mutex is not
    // recursive, so a callback that calls back into the fake would otherwise deadlock.
    void* target;
    {
        std::lock_guard lock(mutex);
        target = recipient;
    }
    if (!target) return;
    if (lumo::os::isNoticeWindow(target)) {  // a window (Windows): the library's own delivery
        lumo::os::DeviceInterfaceNotice notice;
        notice.size = 32;
        notice.deviceType = deviceType;
        notice.classGuid = lumo::os::Guid::fromBytes(classGuid);
        notice.name = name;
        lumo::os::noticeToWindow(target)(eventType, notice);
        return;
    }
    auto* r = static_cast<TAVIX_NOTICE_RECIPIENT*>(target);
    TAVIX_DEVICE_INTERFACE_NOTICE n{};
    n.dbcc_size = 32;
    n.dbcc_devicetype = deviceType;
    std::memcpy(n.dbcc_classguid, classGuid, 16);
    // Points into name, so the pointer is valid only for the duration of the callback.
    n.dbcc_name = name.c_str();
    r->callback(r->context, eventType, &n);
}

}  // namespace lumo::tool::fake

using lumo::tool::fake::Sdk;

namespace {
Sdk& S() {
    return Sdk::get();
}
// Checks against devs, not attached: a camera that has not been enumerated yet is invalid here.
bool valid(std::uint8_t idx) {
    return idx < S().devs.size();
}
}  // namespace

extern "C" {

// The path is ignored and only skip is logged. buf must have room for the whole image; when loadOk
// is false, 0 is returned and buf is left untouched.
int32_t TAVIX_LoadBinFileFromPath(uint8_t* buf, const wchar_t* path, int32_t skip) {
    std::lock_guard lock(S().mutex);
    S().record("LoadBinFileFromPath", 0, static_cast<uint32_t>(skip));
    if (!S().loadOk) return 0;
    std::copy(S().image.begin(), S().image.end(), buf);
    return 1;
}

// A stand-in digest: byte i is i plus the image's length, so two images of other lengths differ.
int32_t TAVIX_GetBinSha256(uint8_t* digest32) {
    std::lock_guard lock(S().mutex);
    S().record("GetBinSha256");
    if (!S().loadOk) return 0;
    // Depends only on the length, so two images of the same length with different bytes get the
    // same digest.
    for (std::size_t i = 0; i < 32; ++i) digest32[i] = static_cast<uint8_t>(i + S().image.size());
    return 1;
}

int32_t TAVIX_GetBinLength(uint32_t* length) {
    std::lock_guard lock(S().mutex);
    S().record("GetBinLength");
    if (!S().loadOk) return 0;
    *length = static_cast<uint32_t>(S().image.size());
    return 1;
}

int32_t TAVIX_VerifyBinSignature(const uint8_t*, uint32_t length, const wchar_t*, const char*, char* comment,
                                 uint32_t commentSize, char* reason, uint32_t reasonSize) {
    std::lock_guard lock(S().mutex);
    S().record("VerifyBinSignature", 0, length);
    // A non-empty refusal goes into reason and the call returns 0; otherwise the comment goes into
    // comment and it returns 1. snprintf cuts the text to size - 1 characters.
    const std::string& text = S().signatureRefusal.empty() ? S().signatureComment : S().signatureRefusal;
    char* out = S().signatureRefusal.empty() ? comment : reason;
    const std::uint32_t size = S().signatureRefusal.empty() ? commentSize : reasonSize;
    std::snprintf(out, size, "%s", text.c_str());
    return S().signatureRefusal.empty() ? 1 : 0;
}

// Not logged. The size is written even when no camera is registered, though the call then returns
// 0.
int32_t TAVIX_GetBinFileSize(uint32_t* size) {
    std::lock_guard lock(S().mutex);
    *size = static_cast<uint32_t>(S().image.size());
    return S().devs.empty() ? 0 : 1;
}

int32_t TAVIX_EnumDevs(void) {
    std::function<void()> hook;
    {
        std::lock_guard lock(S().mutex);
        S().record("EnumDevs");
        hook = S().onEnum;
    }
    // The hook runs outside the lock, so it may call addCamera, removeCamera or other functions
    // that lock.
    if (hook) hook();
    std::lock_guard lock(S().mutex);
    // With enumOk false, devs stays exactly as it was and the call reports failure.
    if (!S().enumOk) return 0;
    // New cameras join behind the registered ones; those already registered stay.
    for (const auto& c : S().attached) {
        const bool known =
            std::any_of(S().devs.begin(), S().devs.end(), [&](const auto& d) { return d.path == c.path; });
        if (!known) S().devs.push_back(c);
    }
    // A successful scan that found nothing still returns 0.
    return S().devs.empty() ? 0 : 1;
}

int32_t TAVIX_FreeDevs(void) {
    std::lock_guard lock(S().mutex);
    S().record("FreeDevs");
    if (S().devs.empty()) return 0;
    S().devs.clear();
    return 1;
}

int32_t TAVIX_QueryExtRom(void) {
    std::lock_guard lock(S().mutex);
    S().record("QueryExtRom");
    return S().devs.empty() ? 0 : 1;
}

int32_t TAVIX_DeviceChangeRegister(void* r) {
    std::lock_guard lock(S().mutex);
    S().record("DeviceChangeRegister");
    S().recipient = r;
    return 1;
}

int32_t TAVIX_DeviceChangeUnregister(void) {
    std::lock_guard lock(S().mutex);
    S().record("DeviceChangeUnregister");
    S().recipient = nullptr;
    return 1;
}

// The caller's string is changed in place: it is upper-cased and cut before its first '{' (kept
// whole if there is none). Only the first registered path containing that prefix is removed, and 1
// is returned even when none matched.
int32_t TAVIX_DevsDelByPath(std::wstring& path) {
    std::lock_guard lock(S().mutex);
    S().record("DevsDelByPath");
    if (S().devs.empty()) return 0;
    for (auto& ch : path) ch = static_cast<wchar_t>(std::towupper(ch));
    path = path.substr(0, path.find(L'{'));
    for (auto it = S().devs.begin(); it != S().devs.end(); ++it) {
        std::wstring up = it->path;
        for (auto& ch : up) ch = static_cast<wchar_t>(std::towupper(ch));
        if (up.find(path) != std::wstring::npos) {
            S().devs.erase(it);
            break;
        }
    }
    return 1;
}

namespace {
// The text must fit along with its terminator: with size 4, "1-1" fits, but "1-10" leaves an empty
// string and returns 0. A null buffer or zero size returns 0 without writing.
int32_t copyPlaceText(const std::string& text, char* out, uint32_t size) {
    if (!out || size == 0) return 0;
    if (text.size() >= size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}
}  // namespace

int32_t TAVIX_GetDevPort(char* port, uint32_t size, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    return valid(idx) ? copyPlaceText(S().devs[idx].port, port, size) : 0;
}

int32_t TAVIX_GetDevSerial(char* serial, uint32_t size, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    return valid(idx) ? copyPlaceText(S().devs[idx].serial, serial, size) : 0;
}

// inUse is cleared before the index check, so an invalid index still leaves 0 in it. Only valid
// indexes are logged.
int32_t TAVIX_GetDevInUse(int32_t* inUse, char* program, uint32_t size, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    *inUse = 0;
    if (!valid(idx)) return 0;
    S().record("GetDevInUse", idx, 0, 0);
    *inUse = S().devs[idx].inUse ? 1 : 0;
    return copyPlaceText(S().devs[idx].usedBy, program, size);
}

int32_t TAVIX_GetNotAdmittedCount(uint32_t* count) {
    std::lock_guard lock(S().mutex);
    *count = static_cast<uint32_t>(S().notAdmitted.size());
    return 1;
}

// All three fields are copied even if an earlier one does not fit; 1 is returned only when all
// three fit.
int32_t TAVIX_GetNotAdmitted(uint32_t which, char* port, uint32_t portSize, char* serial, uint32_t serialSize,
                             char* reason, uint32_t reasonSize) {
    std::lock_guard lock(S().mutex);
    if (which >= S().notAdmitted.size()) return 0;
    const auto& n = S().notAdmitted[which];
    const int32_t a = copyPlaceText(n.port, port, portSize);
    const int32_t b = copyPlaceText(n.serial, serial, serialSize);
    const int32_t c = copyPlaceText(n.reason, reason, reasonSize);
    return a && b && c;
}

int32_t TAVIX_GetPlaceOfPath(const wchar_t* path, char* port, uint32_t portSize, char* serial, uint32_t serialSize) {
    std::lock_guard lock(S().mutex);
    // Searches devs first, then attached, so a camera that has not been enumerated yet still
    // resolves. Copy failures are ignored, so 1 is returned even when the text did not fit.
    for (const auto* list : {&S().devs, &S().attached})
        for (const auto& c : *list)
            if (path && c.path == path) {
                copyPlaceText(c.port, port, portSize);
                copyPlaceText(c.serial, serial, serialSize);
                return 1;
            }
    return 0;
}

void TAVIX_GetDevCount(uint8_t* count) {
    std::lock_guard lock(S().mutex);
    *count = static_cast<uint8_t>(S().devs.size());
}

int32_t TAVIX_GetProductVersion(const wchar_t*, std::wstring& version) {
    version = L"v4.0.1000.0";
    return 1;
}

int32_t TAVIX_GetFlashSize(uint32_t* size, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    // Logged before the index check, so calls with invalid indexes also show up in the log.
    S().record("GetFlashSize", idx);
    if (!valid(idx)) return 0;
    *size = S().devs[idx].romSize;
    return 1;
}

// The library's own header reader: no tool test may pass on a rule the library does not have.
int32_t TAVIX_GetHeaderRomSize(const uint8_t* header24, uint32_t* romSize) {
    ExFwHeader hdr;
    // Reads ExFwHeader::kSize bytes from header24 and takes the size from NamedRomSize.
    std::copy_n(header24, ExFwHeader::kSize, hdr.bytes.begin());
    *romSize = hdr.NamedRomSize();
    return 1;
}

// For any valid index the header ROM size is reported as 0.
int32_t TAVIX_GetDevHeaderRomSize(uint32_t* romSize, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    if (!valid(idx)) return 0;
    *romSize = 0;
    return 1;
}

int32_t TAVIX_SetRomProbe(int32_t probe) {
    std::lock_guard lock(S().mutex);
    S().record("SetRomProbe", 0, static_cast<std::uint32_t>(probe));
    return 1;
}

int32_t TAVIX_GetBcdDevice(uint16_t* bcd, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    if (!valid(idx)) return 0;
    *bcd = S().devs[idx].bcd;
    return 1;
}

int32_t TAVIX_GetModuleInfo(uint16_t* ap, uint16_t* fw, uint8_t* setfile, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    if (!valid(idx)) return 0;
    *ap = S().devs[idx].apId;
    *fw = S().devs[idx].extFwVer;
    // The 12-byte field is zeroed first, so "SF1.0" gives five characters followed by seven zero
    // bytes. A 12-character value fills the field with no terminator.
    std::memset(setfile, 0, 12);
    std::memcpy(setfile, S().devs[idx].setfileVer.data(), std::min<std::size_t>(12, S().devs[idx].setfileVer.size()));
    return 1;
}

int32_t TAVIX_GetBackendInfo(uint8_t* sig, uint8_t* part, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    // When backendOk is false, 0 is returned before sig and part are written.
    if (!valid(idx) || !S().devs[idx].backendOk) return 0;
    std::memset(sig, 0, 4);
    std::memset(part, 0, 8);
    // The default "TV" becomes 'T', 'V', 0, 0.
    std::memcpy(sig, S().devs[idx].sig.data(), std::min<std::size_t>(4, S().devs[idx].sig.size()));
    std::memcpy(part, S().devs[idx].partNo.data(), std::min<std::size_t>(8, S().devs[idx].partNo.size()));
    return 1;
}

int32_t TAVIX_GetPidVid(uint16_t* vid, uint16_t* pid, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    if (!valid(idx)) return 0;
    *vid = S().devs[idx].vid;
    *pid = S().devs[idx].pid;
    return 1;
}

int32_t TAVIX_ExtRomWriteEnable(int32_t enable, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    S().record("ExtRomWriteEnable", idx, static_cast<uint32_t>(enable));
    // The request is logged before the validity check, so a refused enable still appears with its
    // flag.
    return valid(idx) && S().devs[idx].writeEnableOk ? 1 : 0;
}

int32_t TAVIX_EraseAll(uint8_t idx) {
    std::lock_guard lock(S().mutex);
    S().record("EraseAll", idx);
    if (!valid(idx)) return 0;
    // With eraseFills false, the erase reports success but the ROM keeps its old bytes, which lets
    // a test catch a missing verify.
    if (S().devs[idx].eraseFills) std::fill(S().devs[idx].rom.begin(), S().devs[idx].rom.end(), 0xFF);
    return 1;
}

int32_t TAVIX_SpiCmdSectorEraseByAddr(uint16_t address, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    S().record("SectorErase", idx, address);
    if (!valid(idx)) return 0;
    auto& rom = S().devs[idx].rom;
    // Clears 4096 bytes starting at address, wrapping modulo the ROM size; on a 2048-byte ROM
    // every byte is cleared twice.
    for (uint32_t i = 0; i < 4096 && !rom.empty() && S().devs[idx].eraseFills; ++i) rom[(address + i) % rom.size()] = 0xFF;
    return 1;
}

int32_t TAVIX_SpiWaitBusReady(uint32_t timeoutMs, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    S().record("SpiWaitBusReady", idx, timeoutMs);
    return valid(idx) ? 1 : 0;
}

int32_t TAVIX_ExtRomWrite(uint16_t address, uint32_t length, const uint8_t* buffer, uint8_t idx) {
    while (S().holdWrites) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unsigned delay = 0;
    {
        std::lock_guard lock(S().mutex);
        S().record("ExtRomWrite", idx, address, length);
        if (!valid(idx)) return 0;
        auto& cam = S().devs[idx];
        // The throw check comes first, and both checks compare only the write's start address. The
        // lock_guard releases the mutex as the exception leaves.
        if (cam.throwWriteAt == address) throw std::runtime_error("camera gone");
        if (cam.failWriteAt == address) return 0;
        // An EEPROM aliases: addresses wrap at its size.
        for (uint32_t i = 0; i < length && !cam.rom.empty(); ++i) {
            const uint32_t at = (address + i) % cam.rom.size();
            // corruptAt is compared with the wrapped address, and the stored byte is the
            // complement of the one written: 0x5A becomes 0xA5.
            cam.rom[at] = static_cast<int>(at) == cam.corruptAt ? static_cast<uint8_t>(~buffer[i]) : buffer[i];
        }
        // Copied out so that the sleep below runs without the lock held; a delay of 0 skips the
        // loop.
        delay = cam.writeDelayUs;
    }
    // At least the delay on every system: a sleep shorter than the system's tick may end at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return 1;
}

int32_t TAVIX_ExtRomRead(uint16_t address, uint32_t length, uint8_t* buffer, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    S().record("ExtRomRead", idx, address, length);
    if (!valid(idx) || length == 0) return 0;
    const auto& cam = S().devs[idx];
    // Compared with the unwrapped range: address 0x100 with length 16 fails when failReadAt lies
    // in 0x100 through 0x10F.
    if (cam.failReadAt >= address && cam.failReadAt < static_cast<int>(address + length)) return 0;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = cam.rom.empty() ? 0xFF : cam.rom[(address + i) % cam.rom.size()];
    return 1;
}

uint32_t TAVIX_CRC16Calculate(const uint8_t* data, uint32_t length) {
    return lumo::test::bitwiseCrc16(data, length);
}

// Only logs the call; the camera's state is left as it is.
void TAVIX_DeviceReset(uint8_t idx) {
    std::lock_guard lock(S().mutex);
    S().record("DeviceReset", idx);
}

// The line's additions: the stand-in keeps no indexes of its own to keep.
int32_t TAVIX_SetKeepDevIndices(int32_t keep) {
    std::lock_guard lock(S().mutex);
    S().record("SetKeepDevIndices", 0, static_cast<std::uint32_t>(keep));
    return 1;
}

int32_t TAVIX_QueryDevExtRom(uint8_t idx) {
    std::lock_guard lock(S().mutex);
    return valid(idx) ? 1 : 0;
}

int32_t TAVIX_GetDevKey(uint32_t* key, uint8_t idx) {
    std::lock_guard lock(S().mutex);
    // The key is the index plus one, so index 0 gets key 1.
    if (!valid(idx) || key == nullptr) return 0;
    *key = idx + 1u;
    return 1;
}

int32_t TAVIX_GetDevIndexOfPath(uint8_t*, const wchar_t*) {
    return 0;
}

// Always refuses; the reason is left as an empty string when there is room for one.
int32_t TAVIX_AdmitDevOfPath(const wchar_t*, uint8_t*, char* reason, uint32_t reasonSize) {
    if (reason != nullptr && reasonSize > 0) reason[0] = '\0';
    return 0;
}

int32_t TAVIX_GetNotAdmittedPath(uint32_t, wchar_t* path, uint32_t pathChars) {
    if (path != nullptr && pathChars > 0) path[0] = L'\0';
    return 0;
}

// Only reports whether the index is valid; devs is not changed.
int32_t TAVIX_DevsDelByIndex(uint8_t idx) {
    std::lock_guard lock(S().mutex);
    return valid(idx) ? 1 : 0;
}

}  // extern "C"
