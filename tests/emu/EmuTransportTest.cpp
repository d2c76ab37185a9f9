// Topology, node addressing, request lengths and the two routes of a request.
#include <array>

#include "tests/emu/EmuTestClient.h"

namespace lumo::os::emu::test {
namespace {

// Lists the filter's topology node types in node order. A null filter counts as a test failure and
// leaves *hr untouched, so the caller's earlier value carries over. A failed node-count query
// leaves n at 0 and gives an empty list.
std::vector<Guid> topology(const std::shared_ptr<ICaptureFilter>& f, HRESULT* hr) {
    EXPECT_TRUE(f);
    if (!f) return {};
    std::shared_ptr<ITopologyInfo> t;
    *hr = f->QueryTopologyInfo(&t);
    std::vector<Guid> nodes;
    if (!t) return nodes;
    std::uint32_t n = 0;
    t->get_NumNodes(&n);
    for (std::uint32_t i = 0; i < n; ++i) {
        Guid g;
        t->get_NodeType(i, &g);
        nodes.push_back(g);
    }
    return nodes;
}

// Index of the first device-specific node, or -1 when there is none.
int firstDevSpecific(const std::vector<Guid>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == guids::kNodeTypeDevSpecific) return static_cast<int>(i);
    return -1;
}

using EmuTransport = EmuFixture;

TEST_F(EmuTransport, TopologyPerDriverMode) {
    CameraConfig plain, encoder, maker, none;
    encoder.xu = true;
    maker.driver = DriverMode::Maker;
    none.driver = DriverMode::None;
    // The comma operator keeps left-to-right order, so cameras 0 to 3 are plain, encoder, maker
    // and none.
    add(plain), add(encoder), add(maker), add(none);
    HRESULT hr = 0;
    // The plain camera's first device-specific node is node 2, while the encoder camera has
    // device-specific nodes at both 0 and 1.
    EXPECT_EQ(firstDevSpecific(topology(filterAt(0), &hr)), 2);
    const auto enc = topology(filterAt(1), &hr);
    EXPECT_EQ(firstDevSpecific(enc), 0);
    ASSERT_GT(enc.size(), 1u);
    EXPECT_EQ(enc[1], guids::kNodeTypeDevSpecific);  // the H.264 unit
    // The maker driver exposes a topology with no device-specific node yet still answers S_OK;
    // only the camera with no driver fails the query.
    EXPECT_EQ(firstDevSpecific(topology(filterAt(2), &hr)), -1);
    EXPECT_EQ(hr, S_OK);
    topology(filterAt(3), &hr);
    EXPECT_NE(hr, S_OK);
}

TEST_F(EmuTransport, NodeRequestMustAddressTheUnitAtItsNode) {
    CameraConfig enc;
    enc.xu = true;
    add(enc);
    Bytes v(1);
    struct Case {
        Guid unit;
        std::uint32_t node;
        bool ok;
    } cases[] = {
        {guids::kVendorXu, 0, true},
        {guids::kVendorXu, 1, false},
        {guids::kVendorXu, 2, false},
        {guids::kH264Xu, 0, false},
        {guids::kNodeTypeDevSpecific, 0, false},
    };
    // Only the vendor unit at its own node 0 succeeds. Another node, the H.264 unit, or the node
    // type's GUID used as a unit are all refused. Refused attempts are logged too, so the log
    // holds five requests.
    for (const auto& c : cases) EXPECT_EQ(client().request(false, 0x0A, v.data(), 1, c.unit, c.node), c.ok) << c.node;
    EXPECT_EQ(cam().requests().size(), std::size(cases));
}

TEST_F(EmuTransport, UnitsAnswerAtTheNodesTheirOrderGives) {
    CameraConfig behind;
    behind.xu = true;
    // In this order the vendor unit sits at node 2 and the H.264 unit at node 1, the indexes the
    // cases below use.
    behind.nodes = {NodeType::Processing, NodeType::H264, NodeType::Vendor, NodeType::Selector};
    add(behind);
    HRESULT hr = 0;
    const auto nodes = topology(filterAt(0), &hr);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(firstDevSpecific(nodes), 1);
    EXPECT_EQ(nodes[2], guids::kNodeTypeDevSpecific);
    EXPECT_NE(nodes[3], guids::kNodeTypeDevSpecific);
    Bytes v(2);
    struct Case {
        Guid unit;
        std::uint8_t selector;
        std::uint32_t len, node;
        bool ok;
    } cases[] = {
        {guids::kVendorXu, 0x0A, 1, 2, true},  {guids::kVendorXu, 0x0A, 1, 1, false},
        {guids::kVendorXu, 0x0A, 1, 0, false}, {guids::kH264Xu, 0x0A, 2, 1, true},
        {guids::kH264Xu, 0x0A, 2, 2, false},
    };
    // The vendor unit's 0x0A takes 1 byte and the H.264 unit's takes 2, each only at its own node;
    // v has room for the longer one.
    for (const auto& c : cases)
        EXPECT_EQ(client().request(false, c.selector, v.data(), c.len, c.unit, c.node), c.ok) << c.node;
    EXPECT_EQ(cam().requests().size(), std::size(cases));
}

TEST_F(EmuTransport, EveryControlHasItsLength) {
    add(CameraConfig{});
    struct Case {
        std::uint8_t sel;
        std::uint32_t len;
    } cases[] = {
        {0x0A, 1}, {0x0C, 12}, {0x0D, 11}, {0x16, 11}, {0x06, 35},
    };
    // Primes a one-byte sequence read at address 0, so the 35-byte get of 0x06 in the loop follows
    // a set, as read() pairs them.
    client().set(0x06, Client::block(0x01, 0x0000));
    for (const auto& c : cases) {
        // Each length is tried exact, one short and one long; only the exact length is accepted.
        Bytes right(c.len), shorter(c.len - 1), longer(c.len + 1);
        EXPECT_TRUE(client().get(c.sel, right)) << int(c.sel);
        EXPECT_FALSE(client().get(c.sel, shorter)) << int(c.sel);
        EXPECT_FALSE(client().get(c.sel, longer)) << int(c.sel);
    }
    // 0x0E takes one byte, so two are refused, and 0x0B refuses an empty set.
    EXPECT_FALSE(client().set(0x0E, {0, 0}));
    EXPECT_FALSE(client().set(0x0B, {}));
}

TEST_F(EmuTransport, IdentityControls) {
    CameraConfig c;
    c.chip = "QT7421";
    c.xu = true;
    c.em = true;
    add(c);
    Bytes fw(11), ver(11), hw(1), sf(12);
    ASSERT_TRUE(client().get(0x0D, fw));
    // The lengths match those EveryControlHasItsLength checks: 11 for 0x0D and 0x16, 1 for 0x0A.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fw.data()), 2), "ED");
    ASSERT_TRUE(client().get(0x16, ver));
    EXPECT_EQ(ver[0], 'X');
    EXPECT_EQ(ver[1], 'U');
    EXPECT_EQ(ver[4], 'E');
    EXPECT_EQ(ver[5], 'M');
    ASSERT_TRUE(client().get(0x0A, hw));
    Bytes id;
    // On an EM camera this 4-byte read fits in one 32-byte piece.
    ASSERT_TRUE(client().read(0x07, 0xFFFF, 4, &id));
    EXPECT_EQ(id, (Bytes{0x34, 0x12, 0x02, 0x01}));
    Bytes probe;
    ASSERT_TRUE(client().read(0x08, 0x0028, 1, &probe));
    EXPECT_EQ(probe[0] & 0x06, 0x04);  // QT7421: bit 1 clear, bit 2 set
}

TEST_F(EmuTransport, MakerDriverReadsDataFromBlockOffset24) {
    CameraConfig c;
    c.driver = DriverMode::Maker;
    add(c);
    auto f = filterAt();
    ASSERT_TRUE(f);
    std::shared_ptr<IKsPropertySet> ps;
    ASSERT_EQ(f->QueryPropertySet(&ps), S_OK);

    // a 59-byte block carries a 35-byte sequence request
    std::array<std::uint8_t, 59> blk{};
    blk[20] = 2;
    // The sequence request starts at offset 24: header 0x82 writes two bytes at address 0x1000, AB
    // then CD. Offset 24 plus the 35-byte request gives the 59-byte block.
    blk[24] = 0x82, blk[25] = 0x10, blk[26] = 0x00, blk[27] = 0xAB, blk[28] = 0xCD;
    // The instance pointer is the block's offset 24 with length 32, and the whole block is the
    // property buffer; the log below records both lengths.
    EXPECT_EQ(ps->Set(guids::kVendorXu, 0x06, blk.data() + 24, 32, blk.data(), 59), S_OK);
    EXPECT_EQ(cam().reg(0x1000), 0xAB);
    EXPECT_EQ(cam().reg(0x1001), 0xCD);
    // a 56-byte block is too short for it
    std::array<std::uint8_t, 56> small{};
    // 56 bytes leave only 32 after offset 24, fewer than the 35 a sequence request needs, so the
    // set is refused and logged as failed.
    EXPECT_NE(ps->Set(guids::kVendorXu, 0x06, small.data() + 24, 32, small.data(), 56), S_OK);
    // a one-byte control answers at offset 24 of a 56-byte block
    small.fill(0);
    small[20] = 1;
    std::uint32_t got = 0;
    // The answer lands at offset 24, where the instance data begins.
    ASSERT_EQ(ps->Get(guids::kVendorXu, 0x0A, small.data() + 24, 32, small.data(), 56, &got), S_OK);
    EXPECT_EQ(small[24], 0x01);
    const auto log = cam().requests();
    // Three requests: the 59-byte write, the refused 56-byte one and the one-byte get.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].route, Route::PropertySet);
    EXPECT_EQ(log[0].propertyLength, 59u);
    EXPECT_EQ(log[0].instanceLength, 32u);
    EXPECT_EQ(log[0].data.size(), 35u);
    EXPECT_FALSE(log[1].ok);
    // and the device path does not carry node requests on that driver
    Bytes hw(1);
    // The client opened by add() still holds the device path, yet the maker driver refuses node
    // requests on it.
    EXPECT_FALSE(client().request(false, 0x0A, hw.data(), 1, guids::kVendorXu, 0));
}

TEST_F(EmuTransport, ClassDriverPropertySetDoesNotReachTheUnit) {
    add(CameraConfig{});
    auto f = filterAt();
    ASSERT_TRUE(f);
    std::shared_ptr<IKsPropertySet> ps;
    f->QueryPropertySet(&ps);
    std::array<std::uint8_t, 56> blk{};
    std::uint32_t got = 0;
    // With the class driver, the property-set route is refused for the vendor unit.
    EXPECT_NE(ps->Get(guids::kVendorXu, 0x0A, blk.data() + 24, 32, blk.data(), 56, &got), S_OK);
}

TEST_F(EmuTransport, OtherVendorCameraHasNoVendorUnit) {
    CameraConfig c;
    c.chip = "other";
    add(c);
    HRESULT hr = 0;
    // A device-specific node exists, but the vendor unit does not answer at it on a camera of
    // another chip.
    const int node = firstDevSpecific(topology(filterAt(0), &hr));
    ASSERT_GE(node, 0);
    Bytes v(11);
    EXPECT_FALSE(client().request(false, 0x0D, v.data(), 11, guids::kVendorXu, static_cast<std::uint32_t>(node)));
}

TEST_F(EmuTransport, ExclusiveOpenAndHeldPath) {
    add(CameraConfig{});
    std::uint32_t err = 0;
    // The client opened by add() holds the path, so a second open without sharing is refused.
    EXPECT_EQ(world->CreateFile(cam().devicePath(), 0xC0000000, 0, 0, &err), nullptr);
    EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    client().close();
    // holdPath alone blocks the open, with the same error, while no client holds the camera.
    world->holdPath(0, true);
    EXPECT_FALSE(client().open());
    EXPECT_EQ(client().lastError(), ERROR_SHARING_VIOLATION);
    world->holdPath(0, false);
    std::wstring lowerPath = cam().devicePath();
    for (auto& ch : lowerPath) ch = static_cast<wchar_t>(std::towlower(ch));
    // Paths match in any case; the handle returned here is dropped at the end of the statement.
    EXPECT_NE(world->CreateFile(lowerPath, 0xC0000000, 0, 0, &err), nullptr);
    // A path naming no camera fails with file-not-found, not a sharing error.
    EXPECT_EQ(world->CreateFile(L"\\\\?\\USB#VID_0000&PID_0000#X", 0, 0, 0, &err), nullptr);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

// The setup entry of each camera comes from its own device path (in any case); a path of no
// present camera has none.
TEST_F(EmuTransport, PropertyBagAndSetupEntry) {
    CameraConfig c;
    c.vid = 0x1234, c.pid = 0x5678, c.rev = 0x0101;
    c.instance = "6&1a2b3c4d&0&0000";
    add(c);
    CameraConfig other;
    other.instance = "6&5e6f7a8b&0&0000";
    add(other);
    auto m = monikerAt();
    ASSERT_TRUE(m);
    std::shared_ptr<IPropertyBag> bag;
    m->BindToStorage(&bag);
    std::wstring path, name, clsid;
    EXPECT_EQ(bag->Read(L"DevicePath", path), S_OK);
    EXPECT_EQ(bag->Read(L"FriendlyName", name), S_OK);
    EXPECT_EQ(bag->Read(L"CLSID", clsid), S_OK);
    // The device path comes out lowercase and carries vid, pid, interface and instance;
    // uppercasing it below still finds the setup entry.
    EXPECT_NE(path.find(L"vid_1234&pid_5678&mi_00#6&1a2b3c4d&0&0000#{65e8773d"), std::wstring::npos);
    SetupDevice entry;
    for (auto& ch : path) ch = static_cast<wchar_t>(std::towupper(ch));
    ASSERT_TRUE(world->SetupDeviceOfInterface(path, &entry));
    // The instance id keeps the instance's own lowercase letters while the rest is uppercase, and
    // the hardware ids list the one with the revision first.
    EXPECT_EQ(entry.instanceId, L"USB\\VID_1234&PID_5678&MI_00\\6&1a2b3c4d&0&0000");
    EXPECT_EQ(entry.hardwareIds,
              (std::vector<std::wstring>{L"USB\\VID_1234&PID_5678&REV_0101&MI_00", L"USB\\VID_1234&PID_5678&MI_00"}));
    ASSERT_TRUE(world->SetupDeviceOfInterface(cam(1).devicePath(), &entry));
    EXPECT_EQ(entry.instanceId, cam(1).instanceId());

    // Once unplugged, the camera's path has no entry, just like a path of no camera.
    world->unplug(1);
    EXPECT_FALSE(world->SetupDeviceOfInterface(cam(1).devicePath(), &entry));
    EXPECT_FALSE(world->SetupDeviceOfInterface(L"\\\\?\\USB#VID_0000&PID_0000#X", &entry));
}

TEST_F(EmuTransport, ProcAmpAndCameraControlValues) {
    CameraConfig c;
    // Only property 0 is configured; the test checks that its range minimum is -10 and its current
    // value 5.
    c.procAmp = {{0, -10, 10, 1, 0, 2, 5}};
    add(c);
    auto f = filterAt();
    ASSERT_TRUE(f);
    std::shared_ptr<IVideoProcAmp> pa;
    ASSERT_EQ(f->QueryVideoProcAmp(&pa), S_OK);
    std::int32_t mn, mx, st, df, fl, val;
    ASSERT_EQ(pa->GetRange(0, &mn, &mx, &st, &df, &fl), S_OK);
    EXPECT_EQ(mn, -10);
    ASSERT_EQ(pa->Get(0, &val, &fl), S_OK);
    EXPECT_EQ(val, 5);
    // An unconfigured property is refused, while the camera control answers S_OK for 19 though the
    // config sets no camera control.
    EXPECT_NE(pa->Get(1, &val, &fl), S_OK);
    std::shared_ptr<ICameraControl> cc;
    ASSERT_EQ(f->QueryCameraControl(&cc), S_OK);
    EXPECT_EQ(cc->Get(19, &val, &fl), S_OK);
}

TEST_F(EmuTransport, PendingRequestsCompleteOrHang) {
    CameraConfig c;
    c.asyncIo = true;
    add(c);
    Bytes hw(1);
    // With asyncIo a plain get still succeeds.
    EXPECT_TRUE(client().get(0x0A, hw));
    Faults f;
    // hangRequest names the next request by its number, so the second get never completes.
    f.hangRequest = cam().requestCount() + 1;
    cam().setFaults(f);
    const auto before = clock->nowUs();
    EXPECT_FALSE(client().get(0x0A, hw));
    EXPECT_EQ(client().lastError(), WAIT_TIMEOUT);
    // Client::request waits 2000 ms, which is 2,000,000 µs on this clock, before giving up.
    EXPECT_GE(clock->nowUs() - before, 2'000'000u);  // the wait ran on the virtual clock
}

}  // namespace
}  // namespace lumo::os::emu::test
