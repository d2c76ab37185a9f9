#pragma once
// The emulated device world, as tests and benchmarks drive it: a set of virtual cameras,
// each a model of the controller as the camera side of the extension-unit protocol sees it
// (sequence and single controls, registers with the SPI engine, GPIO and reset, MCU memory,
// the sensor space, an SPI NOR flash or an I2C EEPROM), with a USB identity, a driver mode,
// a request log and fault injection.
//
//   auto clock = lumo::os::emu::VirtualClock::install();
//   auto world = std::make_shared<lumo::os::emu::EmuWorld>();
//   lumo::os::emu::CameraConfig cfg;            // QT7421, SPI flash W25X10CL, class driver
//   std::size_t cam = world->addCamera(cfg);
//   lumo::os::installDeviceWorld(world);
//   ... run product code ...
//   world->camera(cam).requests();             // what the camera received
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceWorld.h"
#include "platform/emu/EmuShiftSetup.h"
#include "platform/emu/VirtualClock.h"

namespace lumo::os::emu {

class EmuOsd;
class EmuH264;

enum class RomKind : std::uint8_t {
    SpiFlash,  // an SPI NOR flash named by flashName (a flash-table name, or "unknown")
    Eeprom,    // an I2C EEPROM of eepromBytes (512 to 32768)
};

enum class DriverMode : std::uint8_t {
    Class,  // system class driver: device-specific topology node, device-path I/O
    Maker,  // maker's streaming driver: topology without a device-specific node, property set
    None,   // the filter has no topology interface
};

// Firmware timing, in microseconds of world time.
struct Timings {
    std::uint32_t sectorEraseUs = 45'000;
    std::uint32_t blockEraseUs = 150'000;
    std::uint32_t chipEraseUs = 700'000;       // well under the 3000 ms the tool allows
    std::uint32_t pageProgramUs = 300;         // one controller program of up to a page
    std::uint32_t statusWriteUs = 5'000;       // flash status register write
    std::uint32_t eepromWriteCycleUs = 5'000;  // one EEPROM page write (the 0x40 fill writes every page)
    std::uint32_t spiByteUs = 8;               // one byte through the SPI engine (1 MHz clock)
    std::uint32_t resetRemovalMs = 50;         // reset write -> removal notices
    std::uint32_t resetArrivalMs = 1'500;      // removal -> arrival notices
};

// Faults, each off by default. Request numbers count every request the camera receives,
// from 1, since it was added (clearing the log does not restart the count).
struct Faults {
    std::uint64_t failRequest = 0;      // request k fails
    int failSelector = -1;              // every request of this vendor-unit selector fails
    bool flashBusyForever = false;      // the flash status keeps bit 0 set
    bool spiEngineStuck = false;        // register 0x0049 keeps bit 0 set for ever
    std::uint64_t vanishAtRequest = 0;  // request k fails and the camera leaves the bus
    std::uint64_t hangRequest = 0;      // device-path request k stays pending until cancelled
    // get k answers only the first half of the length asked, and its count says so: the rest
    // of the caller's buffer keeps what it held
    std::uint64_t shortReplyRequest = 0;
    // request k waits, before it is answered, until the test lets it go (EmuCamera::releaseHold)
    // or the camera leaves: a camera stuck in its enumeration for as long as a test needs
    std::uint64_t holdRequest = 0;
};

// A node of the capture filter's topology, as the class driver shows the camera's units.
enum class NodeType : std::uint8_t {
    Processing,  // video processing unit
    Selector,    // video selector unit
    Vendor,      // our vendor extension unit (device specific)
    H264,        // the H.264 extension unit (device specific; answers only with "XU")
    Other,       // another maker's extension unit (device specific, answers nothing)
};

// A standard video control value (processing unit or camera terminal).
struct VideoControl {
    std::int32_t property = 0;
    std::int32_t min = 0, max = 0, step = 1, defaultValue = 0, flags = 2, value = 0;
};

struct CameraConfig {
    std::string name = "camera 1";  // identity (section name of a line file; names the ROM file)
    std::string chip = "QT7421";    // a part number of the IC list, or "other" (another vendor)
    bool xu = false;                // control version carries "XU" (OSD, H.264 unit)
    bool em = false;                // control version carries "EM" (32-byte pieces, direct ROM write)
    RomKind rom = RomKind::SpiFlash;
    std::string flashName = "WINBOND W25X10CL";  // flash-table name, or "unknown"
    std::uint32_t eepromBytes = 0;               // for RomKind::Eeprom
    std::uint32_t flashBytes = 0x10000;          // size of the flash array
    DriverMode driver = DriverMode::Class;
    // Topology node order under the class driver, node 0 first; empty: vendor unit, H.264
    // unit, processing, selector with "XU"; processing, selector, vendor unit without; and
    // processing, another maker's unit, selector on an "other" chip.
    std::vector<NodeType> nodes;
    std::uint16_t vid = 0x2E1A, pid = 0x7421, rev = 0x0100;
    std::uint8_t mi = 0;
    std::string instance;  // instance part of the ids; empty: made from the camera index
    std::string port;      // the USB port it sits in (UTF-8); empty: "1-<plug position>"
    std::string serial;    // its USB serial number (UTF-8); empty: it has none
    // Another program (this name) opens the camera as soon as it was first opened, as a
    // conferencing program that ignores our lock would: later opens fail as shared, and the
    // check before a run finds it in use. Empty: nobody else.
    std::string takenBy;
    std::wstring friendlyName = L"Lumo USB Camera";
    std::wstring clsid = L"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";
    std::vector<std::uint8_t> image;  // initial ROM content (rest 0xFF) when no backing file exists yet
    std::string romFile;              // backing file of the ROM and flash status (empty: in memory)
    std::uint32_t latencyUs = 0;      // real sleep per request (benchmarks)
    std::uint32_t requestUs = 0;      // world time each request takes (a slow camera on the virtual clock)
    bool asyncIo = false;             // device-path requests complete later (ERROR_IO_PENDING)
    Timings timings;
    Faults faults;
    std::uint8_t hwVer = 0x01;
    std::string setfileVer = "SF01.00.02";
    std::string intFwVer;  // empty: made from the chip's signature
    std::uint16_t sensorApId = 0x1234, extFwVer = 0x0102;
    std::uint16_t xuVer = 0x0100, emVer = 0x0100;
    std::uint8_t initialStatus = 0x00;        // flash status register at first power-on
    std::vector<VideoControl> procAmp;        // empty: defaults
    std::vector<VideoControl> cameraControl;  // empty: defaults
    std::vector<Guid> otherInterfaces;        // interface classes besides video capture (empty: defaults)
};

enum class Route : std::uint8_t { PropertySet, DevicePath };

// The camera's topology nodes in order (its own list, or the default one).
const std::vector<NodeType>& topologyNodes(const CameraConfig& config);
// The node id of a unit in that topology; nullopt when the camera does not show it.
std::optional<std::uint32_t> nodeOf(const CameraConfig& config, NodeType type);

// The fixed data length of a vendor extension-unit control, 0 for a selector the unit lacks.
std::uint32_t vendorControlLength(std::uint8_t selector);

// One request as it arrived.
struct RequestRecord {
    std::uint64_t number = 0;  // 1, 2, ... since the camera was added
    Route route = Route::DevicePath;
    Guid unit;  // property set of the request
    std::uint32_t selector = 0;
    std::uint32_t flags = 0;           // as sent (0x10000002/0x10000001 or 2/1)
    std::uint32_t nodeId = 0;          // device-path route only
    std::uint32_t instanceLength = 0;  // property-set route: instance data length; device path: input length
    std::uint32_t propertyLength = 0;  // property-set route: property data length; device path: output length
    bool set = false;
    std::vector<std::uint8_t> data;  // set: the control data sent; get: the reply (empty on failure)
    bool ok = false;
    // World time (microseconds) when it arrived and when it was answered; the camera's own
    // waits (a ROM still busy) lie between the two, the host's pauses between requests.
    std::uint64_t arrivedUs = 0, answeredUs = 0;
    bool isVendor() const { return unit == guids::kVendorXu; }
};

class EmuCamera {
public:
    struct Impl;
    explicit EmuCamera(std::unique_ptr<Impl> impl);
    ~EmuCamera();
    EmuCamera(const EmuCamera&) = delete;
    EmuCamera& operator=(const EmuCamera&) = delete;

    const CameraConfig& config() const;
    std::wstring devicePath() const;  // \\?\USB#VID_xxxx&PID_xxxx&MI_xx#<instance>#{65E8773D-...}\GLOBAL
    std::wstring instanceId() const;  // USB\VID_xxxx&PID_xxxx&MI_xx\<instance>
    std::wstring port() const;        // the line's port, or "1-<index + 1>"
    bool present() const;
    // Taken away for good (EmuWorld::release): it holds nothing and never comes back.
    bool released() const;
    // World time (microseconds) its last request was answered; 0 before any.
    std::uint64_t lastRequestUs() const;

    // Request log.
    std::vector<RequestRecord> requests() const;
    std::vector<RequestRecord> vendorRequests(std::uint32_t selector) const;  // one vendor selector
    void clearLog();
    std::uint64_t requestCount() const;

    // The ROM as the chip holds it (flash array or EEPROM), for inspection and set-up.
    std::vector<std::uint8_t> rom() const;
    std::uint32_t romSize() const;
    void writeRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    void fillRom(std::uint8_t value);

    // SPI flash status register and write-protect pin (flash cameras).
    std::uint8_t flashStatus() const;
    void setFlashStatus(std::uint8_t status);
    bool flashBusy() const;
    bool writeProtectPinHigh() const;  // WP# level
    bool eepromWriteProtect() const;   // EEPROM write-protect input (EEPROM cameras)
    std::uint8_t romTypeCode() const;  // value last set through 0x0B (power-on: the booted ROM's)

    // Controller memories.
    std::uint8_t reg(std::uint16_t address) const;
    void setReg(std::uint16_t address, std::uint8_t value);
    std::uint8_t mcuData(std::uint16_t address) const;
    void setMcuData(std::uint16_t address, std::uint8_t value);
    std::uint8_t gpio() const { return reg(0x0020); }

    // Faults and latency may change at any time.
    Faults faults() const;
    void setFaults(const Faults& faults);
    void setLatencyUs(std::uint32_t us);
    // Lets a request held by Faults::holdRequest go on (and any later one of that number).
    void releaseHold();
    void setTimings(const Timings& timings);

    // Models of the OSD control and the H.264 unit.
    EmuOsd& osd();
    EmuH264& h264();

    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

class EmuWorld final : public IDeviceWorld, public std::enable_shared_from_this<EmuWorld> {
public:
    EmuWorld();
    ~EmuWorld() override;

    // Adds a camera (plugged unless asked otherwise) and returns its index.
    std::size_t addCamera(const CameraConfig& config, bool plugged = true);
    std::size_t cameraCount() const;
    EmuCamera& camera(std::size_t index);
    // Index of the camera with this identity (line-file section name) that is not released: a
    // section removed and added again is a camera of its own, at a new index.
    std::optional<std::size_t> findCamera(const std::string& name) const;

    // Puts a camera into its port: it powers on and arrives (after any removal notices of it
    // still to come). A camera away for its reset arrives now instead of at the reset's end.
    void plug(std::size_t index);
    // Takes a camera out of its port: it leaves the bus at once and its removal notices follow.
    // One away for its reset does not come back when the reset's time is up; it stays out until
    // plugged again.
    void unplug(std::size_t index);
    // Takes a camera away for good: unplugs it and drops what it holds (its ROM, its controller's
    // memories, its request log), so a long shift does not keep every camera it ever served. Its
    // index stays valid (config(), present() false); its ROM reads empty from then on, and it
    // cannot be plugged again.
    void release(std::size_t index);
    // Away for its own reset, and still to come back.
    bool returning(std::size_t index) const;
    // Someone else keeps the device path open: exclusive opens fail with a sharing violation.
    void holdPath(std::size_t index, bool held);

    // Delivers every notice that is due and fires every timer that is pending (moving a
    // virtual clock up to them); returns when the world is quiet.
    void settle();

    // IDeviceWorld
    HRESULT CreateClassEnumerator(const Guid& category, std::shared_ptr<IEnumMoniker>* out) override;
    std::unique_ptr<IDeviceHandle> CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                              std::uint32_t flagsAndAttributes, std::uint32_t* lastError) override;
    bool SetupDeviceOfInterface(const std::wstring& interfacePath, SetupDevice* device) override;
    std::uint64_t RegisterDeviceNotification(DeviceNoticeCallback recipient, const DeviceInterfaceNotice& filter,
                                             std::uint32_t flags, std::uint32_t* lastError) override;
    bool UnregisterDeviceNotification(std::uint64_t handle, std::uint32_t* lastError) override;
    bool QueryDevicePlace(const std::wstring& devicePath, DevicePlace* place) override;
    // A camera held by holdPath, or taken by the line's "taken_by" program, is used by another
    // program (named when the line names it).
    bool QueryOtherUser(const std::wstring& devicePath, std::string* program) override;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// What a line file describes: its cameras in plug order, ROM files and images resolved.
struct LineDescription {
    std::vector<CameraConfig> cameras;
    std::optional<ShiftSetup> shift;  // its [shift] section: a shift the emulated operator plays
};
// false with *error ("file:line: what") when the file cannot be read or a key or value is wrong.
bool parseLineFile(const std::string& path, LineDescription* out, std::string* error);
// A world described by a line file (see samples/README.md); null with *error on failure.
std::shared_ptr<EmuWorld> loadLineFile(const std::string& path, std::string* error);
// Brings a world in line with a (re-read) description, camera sections matched by name, as a
// line changes when an operator takes a camera away or plugs one: the camera of a section no
// longer described is taken away for good (released, as a shift's taken camera), a section
// without a camera (new, or removed and added again) plugs a new one. A camera whose section
// stays is left as it is: a changed section keeps the camera it first described, and a camera
// that left the bus (or is away for its reset) is not plugged again by any edit. The shift's
// cameras are the operator's: a re-read leaves them (and the shift) as they are.
void followLine(EmuWorld& world, const LineDescription& line);

}  // namespace lumo::os::emu
