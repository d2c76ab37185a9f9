#include "tests/kernel/UvcCameraDescriptors.h"

#include <linux/usb/ch9.h>

namespace lumo::kerneltest {
namespace {

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void set16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
    v[at] = static_cast<std::uint8_t>(x);
    v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

// Unit GUIDs in descriptor (memory) byte order.
constexpr std::uint8_t kVendorGuid[16] = {0xB0, 0xD0, 0xBB, 0x68, 0xA4, 0x61, 0x83, 0x4B,
                                          0x90, 0xB7, 0xA6, 0x21, 0x5F, 0x3C, 0x4F, 0x70};
constexpr std::uint8_t kH264Guid[16] = {0x41, 0x76, 0x9E, 0xA2, 0x04, 0xDE, 0xE3, 0x47,
                                        0x8B, 0x2B, 0xF4, 0x34, 0x1A, 0xFF, 0x00, 0x3B};
constexpr std::uint8_t kForeignGuid[16] = {0x4C, 0x55, 0x4D, 0x4F, 0x2D, 0x6F, 0x74, 0x68,
                                           0x65, 0x72, 0x2D, 0x76, 0x65, 0x6E, 0x64, 0x72};
constexpr std::uint8_t kYuy2Guid[16] = {'Y',  'U',  'Y',  '2',  0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// An extension-unit descriptor. The 6.1 parser reads iExtension two bytes further than the
// class layout puts it (24 + p + 2n), and rejects the last unit when bLength is shorter, so the
// descriptor carries two extra zero bytes.
void extensionUnit(std::vector<std::uint8_t>& v, std::uint8_t id, const std::uint8_t* guid, std::uint8_t source,
                   std::uint8_t controlBytes) {
    const std::uint8_t p = 1;
    const std::uint8_t length = static_cast<std::uint8_t>(25 + p + 2 * controlBytes);
    const std::size_t start = v.size();
    v.push_back(length);
    v.push_back(0x24);  // CS_INTERFACE
    v.push_back(0x06);  // VC_EXTENSION_UNIT
    v.push_back(id);
    v.insert(v.end(), guid, guid + 16);
    v.push_back(static_cast<std::uint8_t>(controlBytes * 8));  // bNumControls
    v.push_back(p);
    v.push_back(source);
    v.push_back(controlBytes);
    for (int i = 0; i < controlBytes; ++i) v.push_back(0xFF);  // every selector 1..8n
    while (v.size() < start + length) v.push_back(0);          // iExtension and the padding
}

}  // namespace

std::vector<std::uint8_t> buildDeviceDescriptor(const GadgetIdentity& id) {
    std::vector<std::uint8_t> d = {18, USB_DT_DEVICE};
    put16(d, 0x0200);
    d.push_back(0xEF);  // miscellaneous class with an interface association
    d.push_back(0x02);
    d.push_back(0x01);
    d.push_back(64);
    put16(d, id.vid);
    put16(d, id.pid);
    put16(d, id.bcdDevice);
    d.push_back(0);  // no strings
    d.push_back(0);
    d.push_back(0);
    d.push_back(1);  // one configuration
    return d;
}

std::vector<std::uint8_t> buildConfigDescriptor(bool highSpeed, const UvcCameraShape& shape) {
    std::vector<std::uint8_t> c = {9, USB_DT_CONFIG, 0, 0, 2, 1, 0, 0x80, 50};
    // interface association: interfaces 0 and 1, video
    c.insert(c.end(), {8, 0x0B, 0, 2, 0x0E, 0x03, 0x00, 0});
    // VideoControl interface
    c.insert(c.end(), {9, USB_DT_INTERFACE, 0, 0, 0, 0x0E, 0x01, 0x00, 0});
    const std::size_t vcHeader = c.size();
    c.insert(c.end(), {13, 0x24, 0x01});
    put16(c, 0x0110);
    put16(c, 0);  // wTotalLength, filled below
    put32(c, 48000000);
    c.push_back(1);
    c.push_back(1);  // streaming interface 1
    // camera input terminal
    c.insert(c.end(), {18, 0x24, 0x02, kInputTerminalId});
    put16(c, 0x0201);
    c.insert(c.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    // the units in a chain from the terminal: each takes the previous one as its source
    std::uint8_t source = kInputTerminalId;
    if (shape.vendorUnit) {
        extensionUnit(c, kVendorUnitId, kVendorGuid, source, 3);
        source = kVendorUnitId;
        if (shape.h264Unit) {
            extensionUnit(c, kH264UnitId, kH264Guid, source, 2);
            source = kH264UnitId;
        }
    } else {
        extensionUnit(c, kForeignUnitId, kForeignGuid, source, 1);
        source = kForeignUnitId;
    }
    // streaming output terminal
    c.insert(c.end(), {9, 0x24, 0x03, kOutputTerminalId});
    put16(c, 0x0101);
    c.insert(c.end(), {0, source, 0});
    set16(c, vcHeader + 5, static_cast<std::uint16_t>(c.size() - vcHeader));

    // VideoStreaming interface, one bulk endpoint, one YUY2 format with one frame size
    c.insert(c.end(), {9, USB_DT_INTERFACE, 1, 0, 1, 0x0E, 0x02, 0x00, 0});
    const std::size_t vsHeader = c.size();
    c.insert(c.end(), {14, 0x24, 0x01, 1});
    put16(c, 0);
    c.insert(c.end(), {0x81, 0, kOutputTerminalId, 0, 0, 0, 1, 0});
    c.insert(c.end(), {27, 0x24, 0x04, 1, 1});
    c.insert(c.end(), kYuy2Guid, kYuy2Guid + 16);
    c.insert(c.end(), {16, 1, 0, 0, 0, 0});
    c.insert(c.end(), {30, 0x24, 0x05, 1, 0});
    put16(c, 160);
    put16(c, 120);
    put32(c, 160 * 120 * 16 * 30);
    put32(c, 160 * 120 * 16 * 30);
    put32(c, 160 * 120 * 2);
    put32(c, 333333);
    c.push_back(1);
    put32(c, 333333);
    set16(c, vsHeader + 4, static_cast<std::uint16_t>(c.size() - vsHeader));
    c.insert(c.end(), {7, USB_DT_ENDPOINT, 0x81, USB_ENDPOINT_XFER_BULK});
    put16(c, highSpeed ? 512 : 64);
    c.push_back(0);
    set16(c, 2, static_cast<std::uint16_t>(c.size()));
    return c;
}

}  // namespace lumo::kerneltest
