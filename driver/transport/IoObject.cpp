/*
 * Turns each device command into one framed exchange over the carrier that a concrete transport
 * supplies. The command methods fill in a prepared block and hand it to DoIo, which runs the
 * command, data and status phases in that order. When the device reports a check condition, DoIo
 * calls RequestSense, which goes through DoIo again and lets ProcessSense set the last status. The
 * blocks live as long as the object, so a byte written by one call stays there until another call
 * overwrites it. IoLockStart belongs in front of a command sequence, because it clears the old
 * status and cancel request and reopens a lost device.
 */
#include "transport/IoObject.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/QvDbg.h"
#include "base/QvStatus.h"

IoObject::IoObject(WORD ctrlId) : wCtrlID(ctrlId) {
  SetIOTimeout(0);
  memset(&DeviceInfo, 0, sizeof(DeviceInfo));
  memset(abySense, 0, sizeof(abySense));
  memset(&PageValues, 0, sizeof(PageValues));
  // The order must match the CMD_* enumeration, since the index picks both the opcode and the
  // block.
  static const BYTE kOpcodes[CMD_COUNT] = {QV_OP_REQUEST_SENSE, QV_OP_MEDIA_CHECK,
                                           QV_OP_INQUIRY,       QV_OP_RESERVE_UNIT,
                                           QV_OP_RELEASE_UNIT,  QV_OP_SET_WINDOW,
                                           QV_OP_READ,          QV_OP_SEND};
  memset(abyCommand, 0, sizeof(abyCommand));
  for (int i = 0; i < CMD_COUNT; ++i) {
    abyCommand[i][0] = kOpcodes[i];
    QvWriteBE16(&abyCommand[i][1], wCtrlID);
  }
}

// The calls are qualified because virtual dispatch no longer reaches a derived class here; a
// transport has to close its own device in its own destructor.
IoObject::~IoObject() {
  IoObject::IoLockEnd();
  IoObject::TerminateDevice();
}

bool IoObject::InitializeDevice(const QvDrvDeviceInformation *info) {
  // A null record keeps the one stored earlier, and the stored record itself is skipped because
  // memcpy must not be given overlapping memory.
  if (info && info != &DeviceInfo) memcpy(&DeviceInfo, info, sizeof(DeviceInfo));
  return true;
}

bool IoObject::TerminateDevice() {
  IoLockEnd();
  return true;
}

bool IoObject::CheckDevice() { return true; }

bool IoObject::IoLockStart() {
  DbgPrintf(1, "=>IoObject::IoLockStart()");
  SetLastStatus(0);
  // A cancel requested before this point is dropped; only one that arrives later can break the
  // coming transfers.
  blCancelIo.store(false, std::memory_order_relaxed);
  bool ret = true;
  if (!CheckDevice()) {
    IoLockEnd();
    TerminateDevice();
    // The stored record reopens the device; a copy, as InitializeDevice stores it again.
    QvDrvDeviceInformation info = DeviceInfo;
    // No status is set on this path, so whatever the failed reopening left behind is what the
    // caller sees.
    if (!InitializeDevice(&info)) {
      IoLockEnd();
      ret = false;
    } else if (!CheckDevice()) {
      // Reopened once per call: a device that stays gone fails the call.
      IoLockEnd();
      SetLastStatus(-VORL_SYSTEM_ERROR);
      ret = false;
    } else {
      SetLastStatus(0);
    }
  }
  DbgPrintf(1, "<=IoObject::IoLockStart() ret=%d", ret);
  return ret;
}

bool IoObject::IoLockEnd() {
  DbgPrintf(1, "=>IoObject::IoLockEnd()");
  DbgPrintf(1, "<=IoObject::IoLockEnd()");
  return true;
}

// The else-if chain stops at the first phase that fails, so the status is read only after the data
// phase went through. With inSize above zero outSize is ignored; with both zero the status follows
// the command directly.
bool IoObject::DoIo(BYTE *block, BYTE *buffer, DWORD inSize, DWORD outSize) {
  DbgPrintf(1,
            "=>%s::DoIo cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X",
            IoName(), block[0], block[1], block[2], block[3], block[4], block[5], block[6],
            block[7], block[8], block[9], block[10], block[11]);
  bool ret = false;
  bool senseDecided = false;
  // Bytes 3 and 4 carry a data type only for Read and Send. Blocks that leave them zero, such as
  // request sense or an inquiry with selector 0, compare equal to QV_DATA_IMAGE, and their replies
  // skip the control identifier check below.
  const WORD type = QvReadBE16(&block[3]);
  BYTE status[QV_STATUS_SIZE];
  if (!CarrierSend(IoPhase::Command, block, QV_COMMAND_SIZE)) {
    DbgPrintf(1, "DoIo: Write command error");
  } else if (inSize > 0 && (!buffer || !CarrierReceive(IoPhase::DataIn, buffer, inSize))) {
    DbgPrintf(1, "DoIo : Read data error");
  } else if (inSize > 0 && type != QV_DATA_IMAGE && type != QV_DATA_TYPE_154 &&
             type != QV_DATA_TYPE_155 && (inSize < 2 || QvReadBE16(buffer) != wCtrlID)) {
    DbgPrintf(1, "Control ID not match.");
  } else if (inSize == 0 && outSize > 0 &&
             (!buffer || !CarrierSend(IoPhase::DataOut, buffer, outSize))) {
    DbgPrintf(1, " DoIO: Write data error");
  } else if (!CarrierReceive(IoPhase::Status, status, QV_STATUS_SIZE)) {
    DbgPrintf(1, "DoIO: Read status from error");
  } else if (QvReadBE16(status) != wCtrlID) {
    DbgPrintf(1, "Control ID not match.");
  } else if (status[2] == 0) {
    ret = true;
  } else if (status[2] == 2) {
    // Check condition: the sense data decides, unless this was the sense request.
    if (block[0] == QV_OP_REQUEST_SENSE) {
      // The sense bytes have already arrived here, and asking again would make DoIo and
      // RequestSense call each other without end.
      ret = true;
    } else {
      // The command still succeeds if the sense data maps to status 0. The nested exchange uses
      // its own block and abySense, so the caller's buffer is left alone.
      ret = RequestSense(0);
      senseDecided = true;
    }
  } else {
    DbgPrintf(1, "Status return %d, undefined value", status[2]);
  }
  // A status chosen through the sense data must survive; the general error covers only carrier,
  // identifier and status byte failures.
  if (!ret && !senseDecided) SetLastStatus(-VORL_SYSTEM_ERROR);
  DbgPrintf(1, "<=%s::DoIo ret=%d", IoName(), ret);
  return ret;
}

bool IoObject::DoIoPass(QVUSBIOTYPE, BYTE *, DWORD, DWORD) { return true; }

void IoObject::FilterBeforeIo(BYTE *, BYTE *, DWORD, DWORD) {}

void IoObject::FilterAfterIo(BYTE *, BYTE *, DWORD, DWORD, bool *handled) {
  if (blFirstReadPending && blMultiFeedContinue && handled && !*handled &&
      GetLastStatus() == -VORL_MULTI_FEED) {
    blDeferredMultiFeed = true;
    SetLastStatus(0);
    *handled = true;
    DbgPrintf(1, " IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store "
                 "multifeed event and reset error");
  }
}

// False means either that the exchange failed or that the sense data describes an error; the last
// status tells which.
bool IoObject::RequestSense(BYTE control) {
  BYTE *cmd = abyCommand[CMD_REQUEST_SENSE];
  cmd[10] = BYTE(QV_SENSE_SIZE);
  cmd[11] = control;
  if (!DoIo(cmd, abySense, QV_SENSE_SIZE, 0)) return false;
  return ProcessSense();
}

// Mode 2 sends the buffer to the device, and other modes fill it. The block has a single byte for
// the length, so length must not exceed 255.
bool IoObject::MediaCheck(BYTE *buffer, DWORD length, BYTE mode) {
  BYTE *cmd = abyCommand[CMD_MEDIA_CHECK];
  cmd[9] = mode;
  cmd[10] = BYTE(length);
  if (mode == 2) return DoIo(cmd, buffer, 0, length);
  return DoIo(cmd, buffer, length, 0);
}

bool IoObject::Inquiry(BYTE *buffer, DWORD capacity, BYTE *table, DWORD tableCapacity) {
  return Inquiry(buffer, capacity, table, tableCapacity, 0);
}

// Runs two exchanges: the 5-byte header gives the full length, then the whole data is read again
// from its start into the same buffer.
bool IoObject::Inquiry(BYTE *buffer, DWORD capacity, BYTE *table, DWORD tableCapacity,
                       BYTE selector) {
  DbgPrintf(1, "=>IoObject::Inquiry()");
  if (!buffer || capacity <= 4) {
    SetLastStatus(-VORL_PARAMETER_CHECK_ERROR);
    return false;
  }
  BYTE *cmd = abyCommand[CMD_INQUIRY];
  cmd[4] = selector;
  // The previous inquiry left its full length in bytes 9 and 10, so the high byte has to be
  // cleared for the short header request.
  cmd[9] = 0;
  cmd[10] = BYTE(QV_INQUIRY_HEADER_SIZE);
  if (!DoIo(cmd, buffer, QV_INQUIRY_HEADER_SIZE, 0)) return false;

  // Ask for no more than the buffer holds, so that nothing the device sends
  // is left unread in front of the status.
  DWORD length = DWORD(buffer[3]) * 256 + buffer[4];
  // Header bytes 01 20 announce 288 bytes; with a capacity of 256 only 256 are requested.
  DWORD received = length < capacity ? length : capacity;
  QvWriteBE16(&cmd[9], WORD(received));
  if (!DoIo(cmd, buffer, received, 0)) return false;
  DbgPrintf(1, "Dump Inquiry  --  Version = %d", buffer[2]);
  DbgDump(1, buffer, received);

  // The extended ability table lies inside the inquiry data; only bytes that
  // arrived are taken.
  if (received >= 128 && (buffer[125] & 0x80)) {
    DWORD offset = DWORD(buffer[126]) * 256 + buffer[127];
    if (offset + 2 <= received) {
      // The count is stored low byte first, unlike the offset: 07 00 means 7. The copy starts at
      // the count itself, so those two bytes are part of the table.
      DWORD n = DWORD(buffer[offset]) + 256 * DWORD(buffer[offset + 1]);
      if (n > tableCapacity) n = tableCapacity;
      if (n > QV_EXTENDED_ABILITY_SIZE) n = QV_EXTENDED_ABILITY_SIZE;
      if (n > received - offset) n = received - offset;
      if (table && n) memcpy(table, buffer + offset, n);
      DbgPrintf(1, "Dump Inquiry extend ability table");
      DbgDump(1, buffer + offset, n);
    } else {
      DbgPrintf(1, "Inquiry extend ability table at %u lies outside the %u bytes received",
                offset, received);
    }
  }
  DbgPrintf(1, "<=IoObject::Inquiry() Ret=%d", 1);
  return true;
}

bool IoObject::SimpleCommand(int index, BYTE control) {
  BYTE *cmd = abyCommand[index];
  cmd[11] = control;
  return DoIo(cmd, nullptr, 0, 0);
}

bool IoObject::ReserveUnit(BYTE control) { return SimpleCommand(CMD_RESERVE_UNIT, control); }

bool IoObject::ReleaseUnit(BYTE control) {
  bool ret = SimpleCommand(CMD_RELEASE_UNIT, control);
  blFirstReadPending = true;
  return ret;
}

bool IoObject::SetWindow(BYTE *block, DWORD length) {
  // Byte 62 exists only from a length of 63 on; a shorter or null block makes a multi-feed end the
  // image read.
  blMultiFeedContinue = block && length >= 63 && (block[62] & 0x08) == 0;
  BYTE *cmd = abyCommand[CMD_SET_WINDOW];
  // The length takes three bytes, high byte first: 0x012345 is written as 01 23 45.
  cmd[8] = BYTE(length >> 16);
  cmd[9] = BYTE(length >> 8);
  cmd[10] = BYTE(length);
  bool ret = DoIo(cmd, block, 0, length);
  blFirstReadPending = true;
  return ret;
}

bool IoObject::Read(BYTE *buffer, DWORD size, WORD type) {
  BYTE *cmd = abyCommand[CMD_READ];
  QvWriteBE16(&cmd[3], type);
  QvWriteBE32(&cmd[7], size);
  if (type == QV_DATA_IMAGE) blFirstReadPending = false;
  bool ret = DoIo(cmd, buffer, size, 0);
  // The block has arrived whole, yet the read returns false to deliver the stored multi-feed once.
  // ReadImage counts such a block as complete while blMultiFeedContinue is set.
  if (ret && type == QV_DATA_IMAGE && blMultiFeedContinue && blDeferredMultiFeed) {
    blDeferredMultiFeed = false;
    SetLastStatus(-VORL_MULTI_FEED);
    return false;
  }
  return ret;
}

bool IoObject::ReadWithControlLink(BYTE *buffer, DWORD size, WORD type, BYTE link) {
  abyCommand[CMD_READ][11] = link;
  bool ret = Read(buffer, size, type);
  // Read does not write byte 11, so a link value left here would go out with later plain reads.
  abyCommand[CMD_READ][11] = 0;
  return ret;
}

bool IoObject::Send(BYTE *buffer, DWORD size, WORD type) {
  BYTE *cmd = abyCommand[CMD_SEND];
  QvWriteBE16(&cmd[3], type);
  QvWriteBE32(&cmd[7], size);
  return DoIo(cmd, buffer, 0, size);
}

bool IoObject::PrepareReadImage() {
  DbgPrintf(1, "=>IoObject::PrepareReadImage()");
  DbgPrintf(1, "<=IoObject::PrepareReadImage()");
  return true;
}

bool IoObject::FinishReadImage() {
  DbgPrintf(1, "=>IoObject::FinishReadImage()");
  DbgPrintf(1, "<=IoObject::FinishReadImage()");
  return true;
}

bool IoObject::GetCtrlID(WORD *out) const {
  if (out) *out = wCtrlID;
  return true;
}

void IoObject::SetIOTimeout(DWORD value) {
  dwIOTimeout = value;
  DbgPrintf(1, "  IO Timeout--> %d", int(value));
}

void IoObject::GetLockName(const char *input, char *output, size_t outputSize) {
  if (!output || outputSize == 0) return;
  int n = snprintf(output, outputSize, "%s", "Global\\QVDrv2006ACCESS");
  // snprintf returns the untruncated length, 22. In a smaller buffer the loop and the final
  // terminator are both skipped, and the text snprintf cut and terminated stands. With 26 bytes,
  // three characters of input fit.
  size_t at = n > 0 ? size_t(n) : 0;
  for (const char *p = input; p && *p && at + 1 < outputSize; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) output[at++] = *p;
  if (at < outputSize) output[at] = '\0';
}

void IoObject::CheckAndFixString(char *text, int width) {
  if (!text || width <= 0) return;
  // A text without a terminator inside its width is emptied completely, not shortened.
  if (!memchr(text, 0, size_t(width))) memset(text, 0, size_t(width));
}
