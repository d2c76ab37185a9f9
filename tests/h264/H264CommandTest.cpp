// The H.264 commands of CLumoDev and their exports against an emulated camera: records on
// the wire from the request log, the bit-rate block conversion, the QP read pair, the H check.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sdk/LumoSDK.h"
#include "tests/osd/EmuDeviceFixture.h"

namespace {

using lumo::test::Bytes;
using lumo::test::EmuDevice;

// cam is an emulated camera built for the given driver mode, Class unless a subclass picks
// another. seen() turns its H.264-unit request log into triples that can be compared whole.
class H264Commands : public ::testing::Test {
protected:
    explicit H264Commands(lumo::os::emu::DriverMode driver = lumo::os::emu::DriverMode::Class)
        : cam(EmuDevice::xuCamera(driver)) {}
    // The H.264-unit requests since the last clear, as (selector, set, bytes).
    struct Seen {
        std::uint32_t selector;
        bool set;
        Bytes data;
        // The defaulted equality compares selector, direction and bytes, so a whole log compares
        // with one EXPECT_EQ.
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen() {
        std::vector<Seen> out;
        for (const auto& r : cam.h264Requests()) out.push_back({r.selector, r.set, r.data});
        return out;
    }
    EmuDevice cam;
};

// The same traffic whichever driver carries it.
class H264BothDrivers : public H264Commands, public ::testing::WithParamInterface<lumo::os::emu::DriverMode> {
protected:
    // Each instance of the suite builds its camera with the driver mode it was given.
    H264BothDrivers() : H264Commands(GetParam()) {}
};

TEST_P(H264BothDrivers, RecordsTravelByteForByte) {
    // Caller records carry the layer 0x0102 least significant byte first, as 0x02 0x01.
    const std::array<std::uint8_t, 4> rate{0x02, 0x01, 0x03, 0xAB};
    const std::array<std::uint8_t, 6> qp{0x02, 0x01, 0x01, 0x14, 0x28, 0xCD};
    const std::array<std::uint8_t, 4> frame{0x02, 0x01, 0x01, 0x00};
    const std::array<std::uint8_t, 2> reset{0x02, 0x01};
    EXPECT_EQ(cam.dev.XuH264RateCtrlModeSet(rate.data()), 1);
    EXPECT_EQ(cam.dev.XuH264QpStepsSet(qp.data()), 1);
    EXPECT_EQ(cam.dev.XuH264NextFrameTypeSet(frame.data()), 1);
    EXPECT_EQ(cam.dev.XuH264Reset(reset.data()), 1);
    // what the encoder made of them
    using lumo::os::emu::EmuH264;
    // The encoder decoded bytes 0 and 1 as layer 0x0102, byte 2 as mode 3 and byte 3 as 0xAB.
    EXPECT_EQ(cam.h264().rateControl(), (EmuH264::RateControl{0x0102, 3, 0xAB}));
    EXPECT_EQ(cam.h264().qpSteps(0x0102, 1), (EmuH264::QpSteps{0x14, 0x28, 0xCD}));
    EXPECT_EQ(cam.h264().nextFrame(), (EmuH264::NextFrame{0x0102, 1}));

    std::array<std::uint8_t, 4> rateBack{};
    std::array<std::uint8_t, 6> qpBack{};
    EXPECT_EQ(cam.dev.XuH264RateCtrlModeGet(rateBack.data()), 1);
    EXPECT_EQ(cam.dev.XuH264QpStepsGet(qpBack.data()), 1);
    EXPECT_EQ(rateBack, rate);
    EXPECT_EQ(qpBack, qp);

    // The four sets come in call order, then the two gets. Unlike the bit-rate block, these
    // records travel exactly as the caller holds them.
    const std::vector<Seen> want{
        {0x03, true, {0x02, 0x01, 0x03, 0xAB}},  {0x0F, true, {0x02, 0x01, 0x01, 0x14, 0x28, 0xCD}},
        {0x09, true, {0x02, 0x01, 0x01, 0x00}},  {0x0B, true, {0x02, 0x01}},
        {0x03, false, {0x02, 0x01, 0x03, 0xAB}}, {0x0F, false, {0x02, 0x01, 0x01, 0x14, 0x28, 0xCD}},
    };
    EXPECT_EQ(seen(), want);
    EXPECT_EQ(cam.h264().lastResetLayer(), 0x0102);
}

// Runs the suite once with each driver mode and names the instances "Class" and "Maker".
INSTANTIATE_TEST_SUITE_P(Drivers, H264BothDrivers,
                         ::testing::Values(lumo::os::emu::DriverMode::Class, lumo::os::emu::DriverMode::Maker),
                         [](const auto& info) {
                             return info.param == lumo::os::emu::DriverMode::Class ? "Class" : "Maker";
                         });

TEST_F(H264Commands, BitRateBlockCarriesTheLayerMostSignificantByteFirst) {
    // layer 0x0102, peak 0x00112233, average 0x00445566, as the caller holds them.
    const std::array<std::uint8_t, 12> record{0x02, 0x01, 0xEE, 0xEE, 0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00};
    ASSERT_EQ(cam.dev.XuH264BitRateTargetSet(record.data()), 1);
    EXPECT_EQ(cam.h264().bitrates(0x0102), (lumo::os::emu::EmuH264::Bitrates{0x00112233, 0x00445566}));

    std::array<std::uint8_t, 12> back{};
    // Marks bytes 2 and 3 so the test can show the get leaves them alone.
    back[2] = 0x77;
    back[3] = 0x88;
    ASSERT_EQ(cam.dev.XuH264BitRateTargetGet(back.data()), 1);
    const Bytes block{0x01, 0x02, 0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00};
    // Both directions carry the same 10-byte block. The layer is turned to 0x01 0x02, most
    // significant first, and the rate bytes pass unchanged.
    EXPECT_EQ(seen(), (std::vector<Seen>{{0x0E, true, block}, {0x0E, false, block}}));
    // Same record back; bytes 2 and 3 are the caller's own.
    EXPECT_EQ(back,
              (std::array<std::uint8_t, 12>{0x02, 0x01, 0x77, 0x88, 0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00}));
}

TEST_F(H264Commands, FailuresReturnZeroAndAFailedBitRateGetLeavesTheRecord) {
    struct Case {
        const char* name;
        std::function<std::int32_t(CLumoDev&, std::uint8_t*)> call;
    };
    const Case cases[] = {
        {"RateCtrlModeGet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264RateCtrlModeGet(r); }},
        {"RateCtrlModeSet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264RateCtrlModeSet(r); }},
        {"BitRateTargetGet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264BitRateTargetGet(r); }},
        {"BitRateTargetSet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264BitRateTargetSet(r); }},
        {"QpStepsGet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264QpStepsGet(r); }},
        {"QpStepsSet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264QpStepsSet(r); }},
        {"NextFrameTypeSet", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264NextFrameTypeSet(r); }},
        {"Reset", [](CLumoDev& d, std::uint8_t* r) { return d.XuH264Reset(r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 12> record{0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0};
        // As the QP tests below show, the argument counts requests up to the one that fails. Here
        // the first request of each call fails.
        cam.failRequestAfter(1);
        EXPECT_EQ(c.call(cam.dev, record.data()), 0);
        // The record pointer is null for this call.
        EXPECT_EQ(c.call(cam.dev, nullptr), 0);  // no record: refused, nothing sent
    }
    // One failed request per case and none for the null calls gives one log entry per case, eight
    // in all.
    EXPECT_EQ(cam.h264Requests().size(), std::size(cases));

    // Filled with 1..12 so any overwritten byte shows.
    std::array<std::uint8_t, 12> kept{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto before = kept;
    cam.failRequestAfter(1);
    EXPECT_EQ(cam.dev.XuH264BitRateTargetGet(kept.data()), 0);
    EXPECT_EQ(kept, before);
}

class H264Exports : public H264Commands {
protected:
    // Registers the camera as device 0, so the exports called with index 0 reach it.
    H264Exports() { cam.registerAsIndex0(); }
};

TEST_F(H264Exports, QpStepsGetSelectsTheFrameTypeThenReads) {
    const std::array<std::uint8_t, 6> pLimits{0x00, 0x00, 0x02, 0x18, 0x30, 0x00};
    ASSERT_EQ(TAVIX_H264QpStepsSet(pLimits.data(), 0), 1);
    // Clears the log so seen() shows only the get's traffic.
    cam.camera().clearLog();

    // Only byte 2, the frame type, survives into the selecting set. Every other byte goes out as
    // zero, and the read then overwrites all six bytes.
    std::array<std::uint8_t, 6> record{0x05, 0x06, 0x02, 0x07, 0x08, 0x09};
    ASSERT_EQ(TAVIX_H264QpStepsGet(record.data(), 0), 1);
    EXPECT_EQ(seen(), (std::vector<Seen>{{0x0F, true, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
                                         {0x0F, false, {0x00, 0x00, 0x02, 0x18, 0x30, 0x00}}}));
    EXPECT_EQ(record, pLimits);
}

TEST_F(H264Exports, QpStepsGetReportsTheReadsResult) {
    std::array<std::uint8_t, 6> record{0, 0, 1, 0, 0, 0};
    cam.failRequestAfter(1);  // the selecting set fails: its result is not looked at
    // The export still returns 1, because its result is the read's.
    EXPECT_EQ(TAVIX_H264QpStepsGet(record.data(), 0), 1);
    cam.failRequestAfter(2);
    EXPECT_EQ(TAVIX_H264QpStepsGet(record.data(), 0), 0);
}

TEST_F(H264Exports, ForwardAndHandOutTheVersion) {
    std::uint16_t version = 0;
    // Without a setVersion call, this emulated camera reports 0x0110.
    EXPECT_EQ(TAVIX_GetH264CtrlVer(&version, 0), 1);
    EXPECT_EQ(version, 0x0110);
    const std::array<std::uint8_t, 2> reset{0x00, 0x00};
    EXPECT_EQ(TAVIX_H264Reset(reset.data(), 0), 1);
    EXPECT_EQ(cam.h264().resetCount(), 1u);
    // Index 1 with one registered device is refused.
    EXPECT_EQ(TAVIX_H264Reset(reset.data(), 1), 0);  // index equal to the count
}

TEST_F(H264Exports, WithoutH264SupportNothingIsSent) {
    const std::uint64_t before = cam.camera().requestCount();  // opening the camera sends its own
    // Clears the support flag of the registered device after it was opened.
    cam.dev.m_bH264Support = 0;
    std::array<std::uint8_t, 12> record{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint16_t version = 0xBEEF;
    EXPECT_EQ(TAVIX_H264RateCtrlModeGet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264RateCtrlModeSet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264BitRateTargetGet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264BitRateTargetSet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264QpStepsGet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264QpStepsSet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264NextFrameTypeSet(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_H264Reset(record.data(), 0), 0);
    EXPECT_EQ(TAVIX_GetH264CtrlVer(&version, 0), 0);
    // The refused version call leaves the caller's value in place.
    EXPECT_EQ(version, 0xBEEF);
    // An unchanged count shows that none of the nine calls sent a request.
    EXPECT_EQ(cam.camera().requestCount(), before);
}

// Host mistakes in a record's byte order, each sent as the faulty host would send it: the
// encoder stalls it, or keeps another value than the one meant, which a correct get shows.
TEST_F(H264Commands, ByteOrderSlipsAreRefusedOrReadBackAsAnotherValue) {
    using lumo::os::emu::EmuH264;
    // Raw bytes go straight to SetH264ExtensionProperty, so nothing converts them on the way.
    struct Case {
        const char* name;
        std::uint8_t selector;
        Bytes sent;
        bool stalled;
    };
    // "swapped": most significant byte first where the field travels least significant first,
    // or the other way round
    const Case cases[] = {
        {"bit-rate layer swapped", 0x0E, {0x02, 0x01, 0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00}, true},
        {"bit-rate layer 1 swapped", 0x0E, {0x01, 0x00, 0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00}, false},
        {"peak bit rate swapped", 0x0E, {0x01, 0x02, 0x00, 0x11, 0x22, 0x33, 0x66, 0x55, 0x44, 0x00}, true},
        {"average bit rate swapped", 0x0E, {0x01, 0x02, 0x33, 0x22, 0x11, 0x00, 0x00, 0x44, 0x55, 0x66}, true},
        {"rate-control layer swapped", 0x03, {0x01, 0x02, 0x03, 0x00}, true},
        {"QP layer swapped", 0x0F, {0x01, 0x02, 0x01, 0x14, 0x28, 0x00}, true},
        {"picture type swapped", 0x09, {0x00, 0x00, 0x00, 0x01}, true},
        {"reset layer swapped", 0x0B, {0x01, 0x02}, true},
    };
    // Worked examples: peak bytes 0x00 0x11 0x22 0x33, read least significant first, give
    // 0x33221100, over 240 Mbit/s. Picture type bytes 0x00 0x01 give 256. Bit-rate layer 0x01
    // 0x00, read most significant first, gives 0x0100, which is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sent = c.sent;
        EXPECT_EQ(
            cam.dev.SetH264ExtensionProperty(c.selector, sent.data(), static_cast<std::uint32_t>(sent.size()), nullptr),
            c.stalled ? 0 : 1);
    }
    // what the encoder kept of the one slip it took: the targets under layer 0x0100
    EXPECT_EQ(cam.h264().bitrates(0x0001), EmuH264::Bitrates{});
    // The one slip taken keeps the intended rates but files them under layer 0x0100.
    EXPECT_EQ(cam.h264().bitrates(0x0100), (EmuH264::Bitrates{0x112233, 0x445566}));
    std::array<std::uint8_t, 12> back{};
    ASSERT_EQ(cam.dev.XuH264BitRateTargetGet(back.data()), 1);
    // The get answers the layer the last set addressed, and the record holds it least significant
    // first.
    EXPECT_EQ(back[0] | (back[1] << 8), 0x0100);
    EXPECT_EQ(cam.h264().rateControl(), EmuH264::RateControl{});
    EXPECT_EQ(cam.h264().nextFrameRequests(), 0u);
    EXPECT_EQ(cam.h264().resetCount(), 0u);
}

TEST_F(H264Commands, VersionIsReadMostSignificantByteFirst) {
    // The wire bytes 0x02 0x34 must be read as 0x0234.
    cam.h264().setVersion(0x0234);
    std::uint16_t version = 0;
    ASSERT_EQ(cam.dev.XuGetH264CtrlVer(&version), 1);
    EXPECT_EQ(version, 0x0234);
    EXPECT_EQ(seen(), (std::vector<Seen>{{0x0A, false, {0x02, 0x34}}}));
}

}  // namespace
