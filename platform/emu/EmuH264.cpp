/*
 * Decodes and encodes the H.264 extension unit's control blocks. set checks the block against the
 * fixed length from controlLength, decodes its fields in their byte orders, validates them and
 * stores them; get rebuilds a block from that stored state. QP limits and bit rates are kept in
 * per-layer maps, and a set also records which layer (and frame type) the next get reports.
 */
#include "platform/emu/EmuH264.h"

#include "platform/emu/EmuBytes.h"

namespace {

using namespace lumo::os::emu::bytes;

bool validRateMode(std::uint8_t mode) {
    return mode >= 1 && mode <= 3;  // CBR, VBR, constant QP
}
bool validQpFrameType(std::uint8_t type) {
    return type == 1 || type == 2 || type == 4;  // I, P, B
}
bool validNextFrameType(std::uint16_t type) {
    return type <= 2;  // I, IDR, IDR with new parameter sets
}

}  // namespace

namespace lumo::os::emu {

// Because set and get need len to equal this value and be nonzero, a 0 here makes every request
// for an unknown selector fail.
std::uint32_t EmuH264::controlLength(std::uint8_t selector) {
    switch (selector) {
        case kRateControlMode:
            return 4;
        case kPictureType:
            return 4;
        case kVersion:
            return 2;
        case kEncoderReset:
            return 2;
        case kBitrateLayers:
            return 10;
        case kQpStepsLayers:
            return 6;
        default:
            return 0;
    }
}

bool EmuH264::validLayer(std::uint16_t layer) {
    // The id splits into four bit fields: 0x0083 gives temporal 3, dependency 0, quality 1 and
    // stream 0 and passes, while 0x0008 puts 1 in dependency and fails.
    const unsigned temporal = layer & 0x7, dependency = (layer >> 3) & 0xF, quality = (layer >> 7) & 0x7,
                   stream = layer >> 10;
    return temporal <= 3 && dependency == 0 && quality <= 3 && stream == 0;
}

bool EmuH264::set(std::uint8_t selector, const std::uint8_t* data, std::uint32_t len) {
    if (data == nullptr || len == 0 || len != controlLength(selector)) return false;
    switch (selector) {
        case kRateControlMode: {
            const RateControl rc{le16(data), data[2], data[3]};
            // The record is checked as a whole before it is stored, so a rejected set leaves the
            // previous rate control in place.
            if (!validLayer(rc.layer) || !validRateMode(rc.mode)) return false;
            m_RateControl = rc;
            return true;
        }
        case kPictureType: {
            const NextFrame next{le16(data), le16(data + 2)};
            if (!validLayer(next.layer) || !validNextFrameType(next.type)) return false;
            m_NextFrame = next;
            ++m_dwNextFrameRequests;
            return true;
        }
        case kEncoderReset: {
            const std::uint16_t layer = le16(data);
            if (!validLayer(layer)) return false;
            m_wResetLayer = layer;
            ++m_dwResets;
            return true;
        }
        case kBitrateLayers: {
            // Unlike the other layer fields, this one is big-endian, and get writes it back the
            // same way.
            const std::uint16_t layer = be16(data);
            const Bitrates rates{le32(data + 2), le32(data + 6)};
            if (!validLayer(layer) || rates.peak > kMaxBitrate || rates.average > kMaxBitrate) return false;
            m_Bitrates[layer] = rates;
            m_wBitrateLayer = layer;
            return true;
        }
        case kQpStepsLayers: {
            const std::uint16_t layer = le16(data);
            const std::uint8_t type = data[2];
            const QpSteps qp{data[3], data[4], data[5]};
            if (!validLayer(layer) || !validQpFrameType(type)) return false;
            // Minimum and maximum both 0 only select the frame type the next get reports.
            if (qp.minQp != 0 || qp.maxQp != 0) {
                // When limits are given and either check fails, the whole set fails, so the
                // selected layer and frame type stay unchanged as well.
                if (qp.minQp > qp.maxQp || qp.maxQp > kMaxQp) return false;
                m_Qp[{layer, type}] = qp;
            }
            m_wQpLayer = layer;
            m_bQpFrameType = type;
            return true;
        }
        default:
            return false;  // the version is read-only
    }
}

bool EmuH264::get(std::uint8_t selector, std::uint8_t* data, std::uint32_t len) {
    if (data == nullptr || len == 0 || len != controlLength(selector)) return false;
    switch (selector) {
        case kRateControlMode:
            putLe16(data, m_RateControl.layer);
            data[2] = m_RateControl.mode;
            data[3] = m_RateControl.reserved;
            return true;
        case kVersion:
            // With the default 0x0110, the reply bytes are 0x01 then 0x10.
            putBe16(data, m_wVersion);
            return true;
        case kBitrateLayers: {
            const Bitrates rates = bitrates(m_wBitrateLayer);
            putBe16(data, m_wBitrateLayer);
            putLe32(data + 2, rates.peak);
            putLe32(data + 6, rates.average);
            return true;
        }
        case kQpStepsLayers: {
            const QpSteps qp = qpSteps(m_wQpLayer, m_bQpFrameType);
            putLe16(data, m_wQpLayer);
            data[2] = m_bQpFrameType;
            data[3] = qp.minQp;
            data[4] = qp.maxQp;
            data[5] = qp.reserved;
            return true;
        }
        default:
            return false;  // picture type and reset are set-only
    }
}

EmuH264::QpSteps EmuH264::qpSteps(std::uint16_t layer, std::uint8_t frameType) const {
    // A pair never set yields the QpSteps defaults, 10 and 51, so a get for an untouched layer
    // reports those limits.
    const auto it = m_Qp.find({layer, frameType});
    return it == m_Qp.end() ? QpSteps{} : it->second;
}

EmuH264::Bitrates EmuH264::bitrates(std::uint16_t layer) const {
    const auto it = m_Bitrates.find(layer);
    return it == m_Bitrates.end() ? Bitrates{} : it->second;
}

}  // namespace lumo::os::emu
