/*
 * Checks how device records are turned into names and how they match the built-in device table and
 * single entries. Rows of records run through the same call, with SCOPED_TRACE naming the row that
 * fails. Records start zeroed, by Usb() or a memset, so a field left unset counts as 0 or as empty
 * text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/DeviceDescription.h"

namespace {

// The second id pair stays 0 from the memset, which the dual USB cases build on. The serial is
// copied unbounded, so it must fit its field with the terminator.
QvDrvDeviceInformation Usb(DWORD link, WORD vid, WORD pid, const char *serial = "") {
  QvDrvDeviceInformation r;
  memset(&r, 0, sizeof(r));
  r.LinkType = link;
  r.Block.Usb.wVID = vid;
  r.Block.Usb.wPID = pid;
  strcpy(r.szSerialNumber, serial);
  return r;
}

TEST(DeviceName, FollowsTheLinkType) {
  QvDrvDeviceInformation scsi;
  memset(&scsi, 0, sizeof(scsi));
  scsi.LinkType = QV_LINK_SCSI;
  memcpy(scsi.Block.Scsi.szScsiVendor, "NORVEXAB", 8);  // fills its field, no terminator
  strcpy(scsi.Block.Scsi.szScsiProduct, "QZ58");
  QvDrvDeviceInformation tcp;
  memset(&tcp, 0, sizeof(tcp));
  tcp.LinkType = QV_LINK_TCPIP;
  // The first octet sits in the lowest byte: 0xC0 is 192, 0xA8 is 168, then 0x01 and 0x0A.
  tcp.Block.Tcpip.dwAddress = 0x0A01A8C0;  // 192.168.1.10
  tcp.Block.Tcpip.wPort = 8080;
  strcpy(tcp.szVendorName, "Norvex");
  strcpy(tcp.szModelName, "QZ58");
  QvDrvDeviceInformation dual = Usb(QV_LINK_DUAL_USB, 0x1, 0x2);
  dual.Block.Usb.wVID2 = 0x3;
  dual.Block.Usb.wPID2 = 0xABCD;
  QvDrvDeviceInformation longSerial = Usb(QV_LINK_USB, 0x0A1B, 0x2C3D);
  // Leaves no terminator in the field, so the name must stop at the field's size, here 128
  // characters, and not run on into the next member.
  memset(longSerial.szSerialNumber, 'S', sizeof(longSerial.szSerialNumber));

  struct Case {
    const char *name;
    QvDrvDeviceInformation rec;
    std::string expect;
  } cases[] = {
      {"usb with serial", Usb(QV_LINK_USB, 0x0A1B, 0x2C3D, "ABC123"), "usb:0x0A1B:0x2C3D:ABC123"},
      {"usb without serial", Usb(QV_LINK_USB, 0x0A1B, 0x2C3D), "usb:0x0A1B:0x2C3D"},
      {"scan link", Usb(QV_LINK_VIRTUAL, 0x0A1B, 0x2ECD, "X1"), "virtual:0x0A1B:0x2ECD:X1"},
      {"scsi", scsi, "scsi:NORVEXAB:QZ58"},
      {"dual usb", dual, "dualusb:0x0001:0x0002:0x0003:0xABCD"},
      {"tcp/ip", tcp, "tcpip:192.168.1.10:8080:Norvex:QZ58"},
      {"unknown link", Usb(7, 1, 2, "S"), "???"},
      {"serial filling its field", longSerial, "usb:0x0A1B:0x2C3D:" + std::string(128, 'S')},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Old text in the name field makes a missing terminator show up: the comparison would then see
    // trailing x characters.
    memset(c.rec.szDeviceName, 'x', sizeof(c.rec.szDeviceName));
    CDeviceDescription::FillDeviceName(&c.rec);
    EXPECT_EQ(std::string(c.rec.szDeviceName), c.expect);
  }
}

// Each refused row differs from an accepted one in a single point: the product id, the vendor id
// (its top bit flipped) or the link type. The table lookup and the yes/no match must agree on
// every row.
TEST(DeviceTable, ServesTheBuiltInScanner) {
  struct Case {
    const char *name;
    QvDrvDeviceInformation rec;
    bool match;
  } cases[] = {
      {"usb", Usb(QV_LINK_USB, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), true},
      {"usb with a serial", Usb(QV_LINK_USB, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID, "SN1"), true},
      {"scan link", Usb(QV_LINK_VIRTUAL, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), true},
      {"other product", Usb(QV_LINK_USB, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID + 1), false},
      {"other vendor", Usb(QV_LINK_USB, QV_USB_VENDOR_ID ^ 0x8000, QV_USB_PRODUCT_ID), false},
      {"dual usb", Usb(QV_LINK_DUAL_USB, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), false},
      {"scsi", Usb(QV_LINK_SCSI, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), false},
      {"tcp/ip", Usb(QV_LINK_TCPIP, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), false},
      {"no link", Usb(QV_LINK_NONE, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchDefaultDeviceArray(&c.rec), c.match);
    const CDeviceDescription *d = FindDeviceDescription(&c.rec);
    EXPECT_EQ(d != nullptr, c.match);
    if (d) {
      EXPECT_STREQ(d->GetName(), "CJuniper");
    }
  }
  // Entry 1 already is the end mark, so the table serves one product. An entry built without a
  // name answers "?" instead of null.
  EXPECT_TRUE(DeviceConfigurationArray[1].IsEnd());
  EXPECT_STREQ(DeviceConfigurationArray[1].GetName(), "?");
}

TEST(DeviceDescription, MatchRules) {
  CDeviceDescription usb(QV_LINK_USB, nullptr, nullptr, 0x1111, 0x2222);
  EXPECT_STREQ(usb.GetName(), "?");
  QvDrvDeviceInformation withSerial = Usb(QV_LINK_USB, 0x1111, 0x2222, "ANY");
  EXPECT_TRUE(usb.CheckMatch(&withSerial));  // an entry without a serial takes any
  CDeviceDescription virt(QV_LINK_VIRTUAL, "V", nullptr, 0x1111, 0x2222);
  QvDrvDeviceInformation usbRec = Usb(QV_LINK_USB, 0x1111, 0x2222);
  // The link types need not be equal: a scan-link entry also takes a plain USB record with the
  // same ids.
  EXPECT_TRUE(virt.CheckMatch(&usbRec));
  CDeviceDescription dual(QV_LINK_DUAL_USB, "D", nullptr, 0x1111, 0x2222);
  QvDrvDeviceInformation dualRec = Usb(QV_LINK_DUAL_USB, 0x1111, 0x2222);
  EXPECT_TRUE(dual.CheckMatch(&dualRec));  // second pair 0 in both
  // The first pair still matches, so the refusal comes from the second pair alone, 5 against 0.
  // The USB entry refuses the record too, although its own pair is equal.
  dualRec.Block.Usb.wPID2 = 5;
  EXPECT_FALSE(dual.CheckMatch(&dualRec));
  EXPECT_FALSE(usb.CheckMatch(&dualRec));

  // A network device is accepted by a scan-link entry whose block holds no text.
  QvDrvDeviceInformation tcp = Usb(QV_LINK_TCPIP, 0, 0);
  CDeviceDescription zero(QV_LINK_VIRTUAL, "Z", nullptr, 0, 0);
  EXPECT_TRUE(zero.CheckMatch(&tcp));
  EXPECT_FALSE(usb.CheckMatch(&tcp));
}

TEST(DeviceDescription, SerialNumbersAndTextBlocks) {
  QvDeviceInfoBlock usbBlock{};
  usbBlock.Usb.wVID = 0x1111;
  usbBlock.Usb.wPID = 0x2222;
  // An entry with a serial takes the same serial or a record that has none. The comparison minds
  // upper and lower case, so "sn-1" fails.
  CDeviceDescription withSerial(QV_LINK_USB, "S", nullptr, usbBlock, "SN-1");
  struct SerialCase {
    const char *serial;
    bool match;
  } serials[] = {{"SN-1", true}, {"", true}, {"SN-2", false}, {"sn-1", false}};
  for (const SerialCase &c : serials) {
    SCOPED_TRACE(c.serial);
    QvDrvDeviceInformation rec = Usb(QV_LINK_USB, 0x1111, 0x2222, c.serial);
    EXPECT_EQ(withSerial.CheckMatch(&rec), c.match);
  }

  QvDeviceInfoBlock scsiBlock{};
  strcpy(scsiBlock.Scsi.szScsiVendor, "NORVEX");
  strcpy(scsiBlock.Scsi.szScsiProduct, "QZ58");
  // Built for the 1394 link, yet it also takes plain SCSI records; a USB record is refused even
  // when both texts are equal.
  CDeviceDescription scsi(QV_LINK_SCSI_1394, "C", nullptr, scsiBlock, nullptr);
  struct ScsiCase {
    const char *vendor, *product;
    DWORD link;
    bool match;
  } scsiCases[] = {
      {"norvex", "OTHER", QV_LINK_SCSI, true},  // vendor alone, any case
      {"ACME", "qz58", QV_LINK_SCSI_1394, true},  // else the product
      {"ACME", "OTHER", QV_LINK_SCSI, false},
      {"NORVEX", "QZ58", QV_LINK_USB, false},
  };
  for (const ScsiCase &c : scsiCases) {
    SCOPED_TRACE(c.vendor);
    QvDrvDeviceInformation rec;
    memset(&rec, 0, sizeof(rec));
    rec.LinkType = c.link;
    strcpy(rec.Block.Scsi.szScsiVendor, c.vendor);
    strcpy(rec.Block.Scsi.szScsiProduct, c.product);
    EXPECT_EQ(scsi.CheckMatch(&rec), c.match);
  }

  QvDeviceInfoBlock textBlock{};
  strcpy(textBlock.szText, "Norvex");
  // For a network entry the block is read as text and compared with the record's vendor name,
  // ignoring case.
  CDeviceDescription tcpEntry(QV_LINK_TCPIP, "T", nullptr, textBlock, nullptr);
  QvDrvDeviceInformation tcp = Usb(QV_LINK_TCPIP, 0, 0);
  strcpy(tcp.szVendorName, "NORVEX");
  EXPECT_TRUE(tcpEntry.CheckMatch(&tcp));
  strcpy(tcp.szVendorName, "Acme");
  EXPECT_FALSE(tcpEntry.CheckMatch(&tcp));
}

}  // namespace
