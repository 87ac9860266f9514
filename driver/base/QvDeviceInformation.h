/* The record that describes one device a transport found. Byte-packed, 2052
 * bytes in both builds; 16- and 32-bit fields in host byte order. Plain C. */
#ifndef QV_DEVICE_INFORMATION_H
#define QV_DEVICE_INFORMATION_H

#include <stddef.h>

#include "base/QvTypes.h"

/* LinkType values. */
#define QV_LINK_NONE 0
#define QV_LINK_USB 1
#define QV_LINK_SCSI 2
#define QV_LINK_SCSI_1394 3
#define QV_LINK_DUAL_USB 0x101
#define QV_LINK_TCPIP 0x201
#define QV_LINK_VIRTUAL 0xF01

#pragma pack(push, 1)

/* The information block, by link type. */
typedef union QvDeviceInfoBlock {
  struct {
    WORD wVID;  /* USB vendor id */
    WORD wPID;  /* USB product id */
    WORD wVID2; /* dual USB only */
    WORD wPID2; /* dual USB only */
  } Usb;
  struct {
    char szScsiVendor[8];   /* SCSI inquiry vendor text */
    char szScsiProduct[24]; /* SCSI inquiry product text */
  } Scsi;
  struct {
    DWORD dwAddress; /* IPv4, first octet in the lowest byte */
    WORD wPort;      /* TCP port */
  } Tcpip;
  char szText[128];  /* the block as text */
  BYTE abyRaw[128];  /* the block's bytes */
} QvDeviceInfoBlock;

typedef struct QvDrvDeviceInformation {
  char szDeviceName[256]; /* device id text */
  char szVendorName[64];       /* NUL-terminated */
  char szModelName[64];        /* NUL-terminated */
  char szSerialNumber[128];    /* the serial number matched against, NUL-terminated */
  char szSerialNumberRaw[128]; /* the serial number as the device gave it */
  QvDeviceInfoBlock Block;     /* ids by link type */
  DWORD LinkType;              /* QV_LINK_* */
  WORD wReserved;              /* reserved */
  char szLinkAddress[16]; /* scan-link address text */
  WORD wLinkPort;              /* scan-link TCP port */
  BYTE byBulkInEndpoint;       /* scan-link: the device's endpoint addresses */
  BYTE byBulkOutEndpoint;      /* (the same) */
  BYTE byInterruptInEndpoint;  /* (the same) */
  BYTE byReserved;             /* reserved */
  DWORD dwMaxTransferSize;     /* scan-link: bytes of one bulk transfer at most */
  BYTE abyReserved[1252];      /* reserved */
} QvDrvDeviceInformation;

#pragma pack(pop)

/* The first part of the record, from which the device id text is made. */
#define QV_DEVICE_INFORMATION_PART_SIZE 1028

QV_STATIC_ASSERT(sizeof(QvDeviceInfoBlock) == 128, "information block size");
QV_STATIC_ASSERT(sizeof(QvDrvDeviceInformation) == 2052, "QvDrvDeviceInformation size");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, szVendorName) == 256, "szVendorName");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, szModelName) == 320, "szModelName");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, szSerialNumber) == 384, "szSerialNumber");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, szSerialNumberRaw) == 512, "szSerialNumberRaw");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, Block) == 640, "information block");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, Block.Usb.wPID) == 642, "wPID");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, Block.Usb.wVID2) == 644, "wVID2");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, Block.Usb.wPID2) == 646, "wPID2");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, Block.Scsi.szScsiProduct) == 648, "szScsiProduct");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, Block.Tcpip.wPort) == 644, "wPort");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, LinkType) == 768, "LinkType");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, wReserved) == 772, "word after LinkType");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, szLinkAddress) == 774, "szLinkAddress");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, wLinkPort) == 790, "wLinkPort");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, byBulkInEndpoint) == 792, "byBulkInEndpoint");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, byBulkOutEndpoint) == 793, "byBulkOutEndpoint");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, byInterruptInEndpoint) == 794, "byInterruptInEndpoint");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, dwMaxTransferSize) == 796, "dwMaxTransferSize");
QV_STATIC_ASSERT(offsetof(QvDrvDeviceInformation, abyReserved) == 800, "reserved tail");

#endif
