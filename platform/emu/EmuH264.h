#pragma once
// The camera side of the H.264 extension unit: rate-control mode, bit-rate layers, QP
// steps per frame type, the unit's version, encoder reset and the next frame type. Each
// control has its fixed length; a request with another length, or a direction the control
// lacks, fails as the firmware would stall it.
//
// The firmware decodes every record into typed state and builds every reply from it, so a
// field sent in the wrong byte order reads back as another value or is stalled. 16-bit
// fields travel least significant byte first, except the layer of the bit-rate block and
// the unit's version, which travel most significant byte first; bit rates are 32-bit,
// least significant byte first. Ranges:
//   layer:      temporal id bits 2..0 (0..3), dependency id bits 6..3 (0), quality id
//               bits 9..7 (0..3), stream id bits 15..10 (0)
//   mode:       1 CBR, 2 VBR, 3 constant QP
//   QP steps:   frame type 1 (I), 2 (P) or 4 (B); QP 0..51, minimum not above maximum;
//               minimum and maximum both 0 only select what the next get reports
//   bit rates:  up to 240 Mbit/s each
//   next frame: 0 I frame, 1 IDR frame, 2 IDR frame with new parameter sets
// The QP and bit-rate gets answer the layer (and frame type) the last set addressed.
#include <cstdint>
#include <map>
#include <utility>

namespace lumo::os::emu {

class EmuH264 {
public:
    static constexpr std::uint8_t kRateControlMode = 0x03;  // 4 bytes, get and set
    static constexpr std::uint8_t kPictureType = 0x09;      // 4 bytes, set
    static constexpr std::uint8_t kVersion = 0x0A;          // 2 bytes, get
    static constexpr std::uint8_t kEncoderReset = 0x0B;     // 2 bytes, set
    static constexpr std::uint8_t kBitrateLayers = 0x0E;    // 10 bytes, get and set
    static constexpr std::uint8_t kQpStepsLayers = 0x0F;    // 6 bytes, get and set

    static constexpr std::uint32_t kMaxBitrate = 240'000'000;
    static constexpr std::uint8_t kMaxQp = 51;
    static constexpr std::uint8_t kDefaultMinQp = 10;  // QP limits of a frame type never set
    static constexpr std::uint8_t kDefaultMaxQp = 51;

    struct RateControl {
        std::uint16_t layer = 0;
        std::uint8_t mode = 1;      // CBR
        std::uint8_t reserved = 0;  // kept and reported as sent
        bool operator==(const RateControl&) const = default;
    };
    struct QpSteps {
        std::uint8_t minQp = kDefaultMinQp, maxQp = kDefaultMaxQp;
        std::uint8_t reserved = 0;
        bool operator==(const QpSteps&) const = default;
    };
    struct Bitrates {
        std::uint32_t peak = 0, average = 0;
        bool operator==(const Bitrates&) const = default;
    };
    struct NextFrame {
        std::uint16_t layer = 0, type = 0;
        bool operator==(const NextFrame&) const = default;
    };

    bool set(std::uint8_t selector, const std::uint8_t* data, std::uint32_t len);
    bool get(std::uint8_t selector, std::uint8_t* data, std::uint32_t len);

    // The fixed length of a control of this unit, 0 for a selector the unit lacks.
    static std::uint32_t controlLength(std::uint8_t selector);
    // Whether the encoder has a layer of this id.
    static bool validLayer(std::uint16_t layer);

    // Camera configuration and state for tests.
    void setVersion(std::uint16_t version) { m_wVersion = version; }
    std::uint16_t version() const { return m_wVersion; }
    const RateControl& rateControl() const { return m_RateControl; }
    // Limits of one layer and frame type (defaults if never set).
    QpSteps qpSteps(std::uint16_t layer, std::uint8_t frameType) const;
    std::uint16_t selectedQpLayer() const { return m_wQpLayer; }
    std::uint8_t selectedFrameType() const { return m_bQpFrameType; }
    // Targets of one layer (zero if never set), and the layer the next get reports.
    Bitrates bitrates(std::uint16_t layer) const;
    std::uint16_t selectedBitrateLayer() const { return m_wBitrateLayer; }
    const NextFrame& nextFrame() const { return m_NextFrame; }
    std::uint32_t nextFrameRequests() const { return m_dwNextFrameRequests; }
    std::uint32_t resetCount() const { return m_dwResets; }
    std::uint16_t lastResetLayer() const { return m_wResetLayer; }

private:
    std::uint16_t m_wVersion = 0x0110;
    RateControl m_RateControl;
    std::map<std::pair<std::uint16_t, std::uint8_t>, QpSteps> m_Qp;  // by layer and frame type
    std::uint16_t m_wQpLayer = 0;
    std::uint8_t m_bQpFrameType = 1;
    std::map<std::uint16_t, Bitrates> m_Bitrates;  // by layer
    std::uint16_t m_wBitrateLayer = 0;
    NextFrame m_NextFrame;
    std::uint32_t m_dwNextFrameRequests = 0;
    std::uint32_t m_dwResets = 0;
    std::uint16_t m_wResetLayer = 0;
};

}  // namespace lumo::os::emu
