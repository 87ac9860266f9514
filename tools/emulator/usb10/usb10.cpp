// The libusb-1.0 enumeration calls of the SANE backend, presenting the emulated devices.
#include <libusb.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "standin_registry.h"
#include "usb_descriptors.h"

// Answers the libusb-1.0 calls from the registry's emulated devices. One array of device wrappers
// is built at first use under g_mu and kept, and lists and handles point into it. A host
// initialises, lists the devices, reads their descriptors, opens a handle and then exchanges
// commands and data with the emulated device under that device's own mutex. Transfers finish
// within the call and ignore their time limit, so a read without data reports a time-out
// immediately.
struct libusb_context {
  int users;
};

// refs begins at 1 for the array's own hold, so balanced calls bring it back to 1. Reaching any
// particular count frees nothing.
struct libusb_device {
  qvemu::EmuDevice* emu;
  int refs;
};

// Holds one reference on its device from libusb_open to libusb_close.
struct libusb_device_handle {
  libusb_device* dev;
};

namespace {

std::mutex g_mu;
// Stands for the null context and counts its users; contexts from libusb_init are separate
// objects.
libusb_context g_default{0};
libusb_device* g_devs = nullptr;
size_t g_count = 0;

void build() {
  // The caller holds g_mu. Building again would leave earlier lists and handles pointing at
  // another array.
  if (g_devs) return;
  auto& all = qvemu::standin_devices();
  g_count = all.size();
  g_devs = new libusb_device[g_count + 1];
  for (size_t i = 0; i < g_count; ++i) g_devs[i] = libusb_device{all[i], 1};
}

}  // namespace

// Only the library's own calls leave the file.
#define QVEMU_EXPORT __attribute__((visibility("default")))

extern "C" {

// A context is mere bookkeeping here: whichever one a host uses, it sees the same devices.
QVEMU_EXPORT int libusb_init(libusb_context** ctx) {
  std::lock_guard<std::mutex> l(g_mu);
  build();
  if (ctx) {
    auto* c = new (std::nothrow) libusb_context{1};
    if (!c) return LIBUSB_ERROR_NO_MEM;
    *ctx = c;
  } else {
    ++g_default.users;
  }
  return 0;
}

// The devices outlive the context, so a later libusb_init finds the same ones. The default count
// stops at 0.
QVEMU_EXPORT void libusb_exit(libusb_context* ctx) {
  std::lock_guard<std::mutex> l(g_mu);
  if (ctx) delete ctx;
  else if (g_default.users > 0) --g_default.users;
}

QVEMU_EXPORT void libusb_set_debug(libusb_context*, int) {}

// Every option is accepted and its variable arguments are left unread.
QVEMU_EXPORT int libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

QVEMU_EXPORT const struct libusb_version* libusb_get_version(void) {
  // Static, because the caller keeps the returned pointer.
  static const libusb_version v = {1, 0, 25, 0, "", "https://example.invalid/qv-emulator"};
  return &v;
}

// Returns string literals, which the caller must not free. Codes without a case of their own, such
// as LIBUSB_ERROR_ACCESS, come out as the general name.
QVEMU_EXPORT const char* libusb_error_name(int code) {
  switch (code) {
    case 0: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    default: return "LIBUSB_ERROR_OTHER";
  }
}

QVEMU_EXPORT const char* libusb_strerror(int code) { return libusb_error_name(code); }

QVEMU_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  if (!list) return LIBUSB_ERROR_INVALID_PARAM;
  std::lock_guard<std::mutex> l(g_mu);
  build();
  // One slot more than the devices, for the null that ends the list: two devices take three slots
  // and 2 is returned. The caller gives the array back through libusb_free_device_list.
  auto** out = new (std::nothrow) libusb_device*[g_count + 1];
  if (!out) return LIBUSB_ERROR_NO_MEM;
  for (size_t i = 0; i < g_count; ++i) {
    out[i] = &g_devs[i];
    // Each listed device gains a reference, which the free call drops again if unref is set.
    ++g_devs[i].refs;
  }
  out[g_count] = nullptr;
  *list = out;
  return ssize_t(g_count);
}

QVEMU_EXPORT void libusb_free_device_list(libusb_device** list, int unref) {
  if (!list) return;
  std::lock_guard<std::mutex> l(g_mu);
  // With unref 0 only the array goes, and the caller keeps the references. The loop relies on the
  // closing null, as the list carries no length.
  if (unref)
    for (size_t i = 0; list[i]; ++i) --list[i]->refs;
  delete[] list;
}

// The devices live for the whole process; the counts only mirror the real library.
QVEMU_EXPORT libusb_device* libusb_ref_device(libusb_device* dev) {
  std::lock_guard<std::mutex> l(g_mu);
  if (dev) ++dev->refs;
  return dev;
}

QVEMU_EXPORT void libusb_unref_device(libusb_device* dev) {
  std::lock_guard<std::mutex> l(g_mu);
  if (dev) --dev->refs;
}

// Needs no open handle, so a host can pick its scanner by vendor and product while enumerating.
// Words are little-endian: 0x34, 0x12 give 0x1234.
QVEMU_EXPORT int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* d) {
  if (!dev || !d) return LIBUSB_ERROR_INVALID_PARAM;
  const uint8_t* b = dev->emu->device_desc.data();
  d->bLength = b[0];
  d->bDescriptorType = b[1];
  d->bcdUSB = uint16_t(b[2] | b[3] << 8);
  d->bDeviceClass = b[4];
  d->bDeviceSubClass = b[5];
  d->bDeviceProtocol = b[6];
  d->bMaxPacketSize0 = b[7];
  d->idVendor = uint16_t(b[8] | b[9] << 8);
  d->idProduct = uint16_t(b[10] | b[11] << 8);
  d->bcdDevice = uint16_t(b[12] | b[13] << 8);
  d->iManufacturer = b[14];
  d->iProduct = b[15];
  d->iSerialNumber = b[16];
  d->bNumConfigurations = b[17];
  return 0;
}

// The parsed form isn't offered, but the raw configuration bytes can be read through
// libusb_control_transfer.
QVEMU_EXPORT int libusb_get_active_config_descriptor(libusb_device*, struct libusb_config_descriptor**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

QVEMU_EXPORT int libusb_get_config_descriptor(libusb_device*, uint8_t, struct libusb_config_descriptor**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

// Nothing to release, as neither call above hands out a descriptor.
QVEMU_EXPORT void libusb_free_config_descriptor(struct libusb_config_descriptor*) {}

QVEMU_EXPORT uint8_t libusb_get_bus_number(libusb_device* dev) { return dev ? dev->emu->bus : 0; }
QVEMU_EXPORT uint8_t libusb_get_device_address(libusb_device* dev) { return dev ? dev->emu->address : 0; }
// Derived from the address, so devices with different addresses sit on different ports: address 3
// is port 2.
QVEMU_EXPORT uint8_t libusb_get_port_number(libusb_device* dev) { return dev ? uint8_t(dev->emu->address - 1) : 0; }

QVEMU_EXPORT int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
  if (!dev || !handle) return LIBUSB_ERROR_INVALID_PARAM;
  auto* h = new (std::nothrow) libusb_device_handle{dev};
  if (!h) return LIBUSB_ERROR_NO_MEM;
  // Taken only once the handle exists, so a failed allocation leaves the count alone.
  // libusb_ref_device locks g_mu itself; holding that mutex here would deadlock.
  libusb_ref_device(dev);
  *handle = h;
  return 0;
}

QVEMU_EXPORT void libusb_close(libusb_device_handle* h) {
  if (!h) return;
  // Must come before the delete, since it reads h->dev; it also takes g_mu itself.
  libusb_unref_device(h->dev);
  delete h;
}

QVEMU_EXPORT libusb_device* libusb_get_device(libusb_device_handle* h) { return h ? h->dev : nullptr; }

// Only the scenario decides the result. No claim is recorded, and the transfers below don't ask
// for one.
QVEMU_EXPORT int libusb_claim_interface(libusb_device_handle* h, int) {
  if (!h) return LIBUSB_ERROR_INVALID_PARAM;
  return h->dev->emu->dev->scenario().usb_claimed ? LIBUSB_ERROR_BUSY : 0;
}

QVEMU_EXPORT int libusb_release_interface(libusb_device_handle* h, int) { return h ? 0 : LIBUSB_ERROR_INVALID_PARAM; }

QVEMU_EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char* data, uint16_t length, unsigned int) {
  if (!h || (length && !data)) return LIBUSB_ERROR_INVALID_PARAM;
  qvemu::EmuDevice* e = h->dev->emu;
  if (type == 0x80 && request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
    // The high byte of value is the descriptor type, the low one its index: 0x0301 is string 1.
    int kind = value >> 8, idx = value & 0xFF;
    // Each kind fills this local copy, so the cut to the host's length is done in one place below.
    qvemu::Bytes d;
    if (kind == LIBUSB_DT_DEVICE) d = e->device_desc;
    else if (kind == LIBUSB_DT_CONFIG) d = e->config_desc;
    else if (kind == LIBUSB_DT_STRING && idx == 0) d = {4, 3, 0x09, 0x04};
    else if (kind == LIBUSB_DT_STRING) {
      std::string t = qvemu::string_text(e->dev->scenario(), idx);
      if (t.empty()) return LIBUSB_ERROR_PIPE;
      // The descriptor's length is a single byte: 126 characters make 2 + 2 * 126 = 254, and one
      // more would need 256.
      t.resize(std::min<size_t>(t.size(), 126));
      d.push_back(uint8_t(2 + 2 * t.size()));
      d.push_back(3);
      // UTF-16LE with a zero high byte for each character.
      for (char c : t) {
        d.push_back(uint8_t(c));
        d.push_back(0);
      }
    } else {
      return LIBUSB_ERROR_PIPE;
    }
    // A shorter request gets the first bytes and their count, as when a host reads just the 9-byte
    // configuration header.
    size_t n = std::min<size_t>(length, d.size());
    std::memcpy(data, d.data(), n);
    return int(n);
  }
  // The request that carries scanner commands. It reports the full length as sent; a failure of
  // the command itself doesn't show in this result.
  if (type == 0x40 && request == 4 && value == 0 && index == 0) {
    std::lock_guard<std::mutex> l(e->mu);
    e->dev->command(data, length);
    return length;
  }
  return LIBUSB_ERROR_PIPE;
}

QVEMU_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data,
                                       int length) {
  if (!h || !data || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  // String 0 is the list of languages, not a text.
  if (index == 0) return LIBUSB_ERROR_INVALID_PARAM;
  std::string t = qvemu::string_text(h->dev->emu->dev->scenario(), index);
  if (t.empty()) return LIBUSB_ERROR_PIPE;
  // Leaves room for the terminator: a length of 5 holds 4 characters, and 4 is returned.
  size_t n = std::min(t.size(), size_t(length - 1));
  std::memcpy(data, t.data(), n);
  data[n] = 0;
  return int(n);
}

QVEMU_EXPORT int libusb_bulk_transfer(libusb_device_handle* h, unsigned char ep, unsigned char* data, int length,
                         int* actual, unsigned int) {
  if (!h || length < 0 || (length && !data)) return LIBUSB_ERROR_INVALID_PARAM;
  qvemu::EmuDevice* e = h->dev->emu;
  std::lock_guard<std::mutex> l(e->mu);
  // Cleared first, so every later error return reports 0 bytes moved.
  if (actual) *actual = 0;
  if (ep == qvemu::kEpBulkOut) {
    e->dev->write(data, size_t(length));
    if (actual) *actual = length;
    return 0;
  }
  if (ep != qvemu::kEpBulkIn) return LIBUSB_ERROR_NOT_FOUND;
  long n = e->dev->read(data, size_t(length));
  if (n < 0) return LIBUSB_ERROR_IO;
  // An empty read becomes a time-out, so success means that at least one byte arrived.
  if (n == 0) return LIBUSB_ERROR_TIMEOUT;
  if (actual) *actual = int(n);
  return 0;
}

QVEMU_EXPORT int libusb_interrupt_transfer(libusb_device_handle* h, unsigned char ep, unsigned char* data, int length,
                              int* actual, unsigned int) {
  if (!h || length < 0 || (length && !data)) return LIBUSB_ERROR_INVALID_PARAM;
  if (actual) *actual = 0;
  if (ep != qvemu::kEpInterruptIn) return LIBUSB_ERROR_NOT_FOUND;
  qvemu::EmuDevice* e = h->dev->emu;
  std::lock_guard<std::mutex> l(e->mu);
  uint8_t r[8];
  // With no report waiting this returns at once, so a polling host sets its own pace.
  if (!e->dev->interrupt_report(r)) return LIBUSB_ERROR_TIMEOUT;
  // The report is 8 bytes long; a smaller buffer receives its beginning.
  int n = std::min(length, 8);
  std::memcpy(data, r, size_t(n));
  if (actual) *actual = n;
  return 0;
}

// Names SANE's own library binds at load time; the emulated devices need none of them.
QVEMU_EXPORT int libusb_clear_halt(libusb_device_handle*, unsigned char) { return LIBUSB_ERROR_NOT_SUPPORTED; }
QVEMU_EXPORT int libusb_get_configuration(libusb_device_handle*, int*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
QVEMU_EXPORT int libusb_reset_device(libusb_device_handle*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
QVEMU_EXPORT int libusb_set_configuration(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_SUPPORTED; }
QVEMU_EXPORT int libusb_set_interface_alt_setting(libusb_device_handle*, int, int) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
