// The libusb-0.1 calls of the driver's USB transport, served by emulated scanners.
#include <usb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "standin_registry.h"
#include "usb_descriptors.h"

// Answers the libusb-0.1 calls from the emulated devices of the registry. A bus and device tree is
// built from their descriptor bytes at first use, under g_mu, and each handle leads back to its
// emulated device, whose own mutex guards configuration, claim and stall state. A host finds the
// devices, opens one, sets the configuration, claims the interface, sends commands by control
// message and moves data by bulk transfer. Failures are negative errno values; those passed
// through fail() also leave a text for usb_strerror.
#define QVEMU_EXPORT_VAR __attribute__((visibility("default")))

// Both pointers are borrowed: closing the handle frees neither the tree node nor the emulated
// device.
struct usb_dev_handle {
  qvemu::EmuDevice* emu;
  struct usb_device* device;
};

// Programs for libusb-0.1 may read this variable directly, so it is exported as data. It stays
// null until usb_find_busses runs.
QVEMU_EXPORT_VAR struct usb_bus* usb_busses = nullptr;

namespace {

// Guards the building of the tree and g_found; transfers take the mutex of their own device
// instead.
std::mutex g_mu;
bool g_found = false;
char g_error[128] = "";
usb_bus g_bus;
std::vector<struct usb_device*> g_devices;

// Records the text and returns the code, so a caller can do both in one return statement.
int fail(int code, const char* what) {
  std::snprintf(g_error, sizeof g_error, "%s", what);
  return code;
}

// Builds the libusb-0.1 descriptor tree of one configuration from its bytes.
usb_config_descriptor* build_config(const qvemu::Bytes& b) {
  auto* c = new usb_config_descriptor();
  c->bLength = b[0];
  c->bDescriptorType = b[1];
  // Descriptor words are little-endian: bytes 0x20, 0x00 give 32.
  c->wTotalLength = uint16_t(b[2] | b[3] << 8);
  c->bNumInterfaces = b[4];
  c->bConfigurationValue = b[5];
  c->iConfiguration = b[6];
  c->bmAttributes = b[7];
  c->MaxPower = b[8];
  c->interface = new usb_interface[c->bNumInterfaces]();
  // The walk starts behind the 9-byte configuration header read above.
  size_t pos = 9;
  int n = -1;
  // Steps from descriptor to descriptor by their length byte. A length below 2 would stall or
  // misalign the walk, and one running past the end would read outside b, so either stops it. A
  // 9-byte interface at 9 moves pos to 18, a 7-byte endpoint then to 25.
  while (pos + 2 <= b.size() && b[pos] >= 2 && pos + b[pos] <= b.size()) {
    const uint8_t* d = &b[pos];
    // Each interface descriptor takes the next slot with a single alternate setting; the check
    // against bNumInterfaces keeps n inside the array allocated above.
    if (d[1] == 4 && n + 1 < c->bNumInterfaces) {
      ++n;
      auto* alt = new usb_interface_descriptor();
      alt->bLength = d[0];
      alt->bDescriptorType = d[1];
      alt->bInterfaceNumber = d[2];
      alt->bAlternateSetting = d[3];
      alt->bNumEndpoints = d[4];
      alt->bInterfaceClass = d[5];
      alt->bInterfaceSubClass = d[6];
      alt->bInterfaceProtocol = d[7];
      alt->endpoint = new usb_endpoint_descriptor[d[4]]();
      // The declared count has sized the endpoint array; from here the field is the fill index and
      // ends as the number of endpoints actually met.
      alt->bNumEndpoints = 0;
      c->interface[n].altsetting = alt;
      c->interface[n].num_altsetting = 1;
    } else if (d[1] == 5 && n >= 0) {
      usb_interface_descriptor* alt = c->interface[n].altsetting;
      usb_endpoint_descriptor& e = alt->endpoint[alt->bNumEndpoints++];
      e.bLength = d[0];
      e.bDescriptorType = d[1];
      e.bEndpointAddress = d[2];
      e.bmAttributes = d[3];
      e.wMaxPacketSize = uint16_t(d[4] | d[5] << 8);
      e.bInterval = d[6];
    }
    pos += b[pos];
  }
  return c;
}

// The caller holds g_mu. Once devices exist the tree is left as it is, because hosts keep pointers
// into it.
void build_tree() {
  if (!g_devices.empty()) return;
  std::memset(&g_bus, 0, sizeof g_bus);
  std::snprintf(g_bus.dirname, sizeof g_bus.dirname, "001");
  g_bus.location = 1;
  struct usb_device* prev = nullptr;
  for (qvemu::EmuDevice* e : qvemu::standin_devices()) {
    auto* d = new struct usb_device();
    // Address 5 becomes the name "005".
    std::snprintf(d->filename, sizeof d->filename, "%03u", e->address);
    d->bus = &g_bus;
    const uint8_t* dd = e->device_desc.data();
    d->descriptor.bLength = dd[0];
    d->descriptor.bDescriptorType = dd[1];
    d->descriptor.bcdUSB = uint16_t(dd[2] | dd[3] << 8);
    d->descriptor.bMaxPacketSize0 = dd[7];
    d->descriptor.idVendor = uint16_t(dd[8] | dd[9] << 8);
    d->descriptor.idProduct = uint16_t(dd[10] | dd[11] << 8);
    d->descriptor.bcdDevice = uint16_t(dd[12] | dd[13] << 8);
    d->descriptor.iManufacturer = dd[14];
    d->descriptor.iProduct = dd[15];
    d->descriptor.iSerialNumber = dd[16];
    d->descriptor.bNumConfigurations = dd[17];
    d->config = build_config(e->config_desc);
    d->devnum = e->address;
    // usb_open casts this pointer back to the emulated device, so it must stay an EmuDevice.
    d->dev = e;
    d->prev = prev;
    if (prev) prev->next = d;
    else g_bus.devices = d;
    prev = d;
    g_devices.push_back(d);
  }
}

qvemu::EmuDevice* emu_of(usb_dev_handle* h) { return h ? h->emu : nullptr; }

}  // namespace

// Only the library's own calls leave the file.
#define QVEMU_EXPORT __attribute__((visibility("default")))

extern "C" {

QVEMU_EXPORT void usb_init(void) {
  std::lock_guard<std::mutex> l(g_mu);
  build_tree();
}

QVEMU_EXPORT void usb_set_debug(int) {}

QVEMU_EXPORT int usb_find_busses(void) {
  std::lock_guard<std::mutex> l(g_mu);
  build_tree();
  bool first = usb_busses == nullptr;
  usb_busses = &g_bus;
  // The result is the number of changes since the last call, so the single bus is counted once and
  // later calls return 0.
  return first ? 1 : 0;
}

QVEMU_EXPORT int usb_find_devices(void) {
  std::lock_guard<std::mutex> l(g_mu);
  build_tree();
  // As with the busses, only the first search reports the devices as new; the tree itself stays
  // reachable.
  if (g_found) return 0;
  g_found = true;
  return int(g_devices.size());
}

QVEMU_EXPORT struct usb_bus* usb_get_busses(void) { return usb_busses; }

// The function has the same name as the struct and hides it, which is why the type is written
// "struct usb_device" throughout.
QVEMU_EXPORT struct usb_device* usb_device(usb_dev_handle* dev) { return dev ? dev->device : nullptr; }

QVEMU_EXPORT char* usb_strerror(void) { return g_error; }

// Opening neither configures nor claims. A node without an emulated device behind it yields null.
QVEMU_EXPORT usb_dev_handle* usb_open(struct usb_device* dev) {
  if (!dev || !dev->dev) return nullptr;
  auto* h = new (std::nothrow) usb_dev_handle;
  if (!h) return nullptr;
  h->emu = static_cast<qvemu::EmuDevice*>(dev->dev);
  h->device = dev;
  return h;
}

QVEMU_EXPORT int usb_close(usb_dev_handle* dev) {
  if (!dev) return -EINVAL;
  {
    std::lock_guard<std::mutex> l(dev->emu->mu);
    // Closing gives up the claim too, for a host that skips usb_release_interface.
    dev->emu->claimed = false;
  }
  delete dev;
  return 0;
}

QVEMU_EXPORT int usb_set_configuration(usb_dev_handle* dev, int configuration) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e) return -EINVAL;
  std::lock_guard<std::mutex> l(e->mu);
  // Configuration 1 is the only one accepted, and it must be set before usb_claim_interface can
  // succeed.
  if (configuration != 1) return fail(-EINVAL, "no such configuration");
  e->configuration = configuration;
  e->dev->note("usb set_configuration " + std::to_string(configuration));
  return 0;
}

QVEMU_EXPORT int usb_claim_interface(usb_dev_handle* dev, int interface) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e) return -EINVAL;
  std::lock_guard<std::mutex> l(e->mu);
  // Noted before the checks, so that refused claims show up as well.
  e->dev->note("usb claim_interface " + std::to_string(interface));
  // Lets a scenario play an interface that is already taken. It is tested first, so EBUSY wins
  // over a missing configuration.
  if (e->dev->scenario().usb_claimed) return fail(-EBUSY, "interface held by another driver");
  if (e->configuration == 0) return fail(-EINVAL, "device not configured");
  e->claimed = true;
  return 0;
}

QVEMU_EXPORT int usb_release_interface(usb_dev_handle* dev, int) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e) return -EINVAL;
  std::lock_guard<std::mutex> l(e->mu);
  e->claimed = false;
  return 0;
}

// This call and the three after it only check the handle. Even usb_reset leaves configuration,
// claim and a running stall untouched.
QVEMU_EXPORT int usb_set_altinterface(usb_dev_handle* dev, int) { return dev ? 0 : -EINVAL; }
QVEMU_EXPORT int usb_resetep(usb_dev_handle* dev, unsigned int) { return dev ? 0 : -EINVAL; }
QVEMU_EXPORT int usb_clear_halt(usb_dev_handle* dev, unsigned int) { return dev ? 0 : -EINVAL; }
QVEMU_EXPORT int usb_reset(usb_dev_handle* dev) { return dev ? 0 : -EINVAL; }

QVEMU_EXPORT int usb_get_string(usb_dev_handle* dev, int index, int, char* buf, size_t buflen) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || !buf || buflen < 2) return -EINVAL;
  if (index == 0) {  // language list: US English
    if (buflen < 4) return -EINVAL;
    const char l[4] = {4, 3, 0x09, 0x04};
    std::memcpy(buf, l, 4);
    return 4;
  }
  std::string t = qvemu::string_text(e->dev->scenario(), index);
  if (t.empty()) return fail(-EPIPE, "no such string");
  // Two header bytes, then two bytes per character: a buffer of 9 holds (9 - 2) / 2 = 3
  // characters, and 8 is returned.
  size_t n = std::min(t.size(), (buflen - 2) / 2);
  buf[0] = char(2 + 2 * n);
  buf[1] = 3;
  for (size_t i = 0; i < n; ++i) {
    // Each byte of the text becomes one UTF-16LE unit with a zero high byte, which suits plain
    // ASCII texts.
    buf[2 + 2 * i] = t[i];
    buf[3 + 2 * i] = 0;
  }
  return int(2 + 2 * n);
}

QVEMU_EXPORT int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || !buf || buflen == 0) return -EINVAL;
  std::string t = qvemu::string_text(e->dev->scenario(), index);
  if (t.empty()) return fail(-EPIPE, "no such string");
  // One byte is kept for the terminator, which the result doesn't count: "ABCDE" into a buffer of
  // 4 gives "ABC" and 3.
  size_t n = std::min(t.size(), buflen - 1);
  std::memcpy(buf, t.data(), n);
  buf[n] = 0;
  return int(n);
}

QVEMU_EXPORT int usb_get_descriptor(usb_dev_handle* dev, unsigned char type, unsigned char, void* buf, int size) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || !buf || size < 0) return -EINVAL;
  // Any type but 1 picks the configuration bytes for the moment; the next line turns away all but
  // 1 and 2 before they are used.
  const qvemu::Bytes& d = type == 1 ? e->device_desc : e->config_desc;
  if (type != 1 && type != 2) return fail(-EPIPE, "no such descriptor");
  // A short request is cut, not refused: hosts commonly fetch the 9-byte configuration header
  // first to learn the total length.
  int n = std::min(size, int(d.size()));
  std::memcpy(buf, d.data(), size_t(n));
  return n;
}

QVEMU_EXPORT int usb_get_descriptor_by_endpoint(usb_dev_handle* dev, int, unsigned char type, unsigned char index,
                                   void* buf, int size) {
  return usb_get_descriptor(dev, type, index, buf, size);
}

QVEMU_EXPORT int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes,
                    int size, int timeout) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || size < 0 || (size && !bytes)) return -EINVAL;
  // The standard GET_DESCRIPTOR request, with the type in the high byte of value and the index in
  // the low one: 0x0302 asks for string 2. It is answered without the device's mutex.
  if (requesttype == 0x80 && request == 6) {
    int type = value >> 8;
    if (type == 3) return usb_get_string(dev, value & 0xFF, index, bytes, size_t(size));
    return usb_get_descriptor(dev, uint8_t(type), uint8_t(value), bytes, size);
  }
  std::lock_guard<std::mutex> l(e->mu);
  // The one request that carries scanner commands; anything else is noted and refused like a
  // stalled control pipe.
  if (requesttype != 0x40 || request != 4 || value != 0 || index != 0) {
    e->dev->note("usb control request " + std::to_string(requesttype) + "/" + std::to_string(request) +
                 " refused");
    return fail(-EPIPE, "request not supported");
  }
  // A missing claim is only noted; the command still runs.
  if (!e->claimed) e->dev->note("usb command on an unclaimed interface");
  // A new command ends a stall in progress, so the next read doesn't wait for the old deadline.
  e->stalled = false;
  e->dev->command(reinterpret_cast<const uint8_t*>(bytes), size_t(size));
  return size;
}

QVEMU_EXPORT int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || size < 0 || (size && !bytes)) return -EINVAL;
  std::lock_guard<std::mutex> l(e->mu);
  if (ep != qvemu::kEpBulkOut) return fail(-EINVAL, "no such endpoint");
  e->dev->write(reinterpret_cast<const uint8_t*>(bytes), size_t(size));
  return size;
}

QVEMU_EXPORT int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || size < 0 || (size && !bytes)) return -EINVAL;
  if (ep != qvemu::kEpBulkIn) return fail(-EINVAL, "no such endpoint");
  // A stall holds the data back until its end: reads within it time out (the data stays),
  // so the host's own time limits and cancels decide; a dropped stall's data is gone.
  std::chrono::steady_clock::time_point until;
  {
    // The lock covers only taking the stall and copying its deadline. It is dropped before any
    // sleep, so another thread can send a command, such as a cancel, meanwhile.
    std::lock_guard<std::mutex> l(e->mu);
    qvemu::Stall st = e->dev->take_stall();
    if (st.ms > 0) {
      e->stalled = true;
      e->stall_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.ms);
    }
    until = e->stall_until;
    // The zero time point means "no stall"; stall_until may still hold the deadline of one that a
    // command has ended.
    if (!e->stalled) until = {};
  }
  if (until != std::chrono::steady_clock::time_point{}) {
    auto now = std::chrono::steady_clock::now();
    if (now < until) {
      auto rest = until - now;
      // With a 5000 ms stall and a 2000 ms limit, two back-to-back reads time out and the third
      // sleeps the last 1000 ms and goes on to read. A limit of 0 waits out the whole rest.
      if (timeout > 0 && rest > std::chrono::milliseconds(timeout)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return fail(-ETIMEDOUT, "transfer timed out");
      }
      std::this_thread::sleep_for(rest);
    }
    std::lock_guard<std::mutex> l(e->mu);
    e->stalled = false;  // a dropped transfer now fails below
  }
  std::lock_guard<std::mutex> l(e->mu);
  long n = e->dev->read(reinterpret_cast<uint8_t*>(bytes), size_t(size));
  if (n < 0) return fail(-EIO, "transfer failed");
  // No data becomes a time-out at once, without sleeping, so a host doesn't see a successful read
  // of 0 bytes.
  if (n == 0) return fail(-ETIMEDOUT, "nothing to read");
  return int(n);
}

QVEMU_EXPORT int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  qvemu::EmuDevice* e = emu_of(dev);
  if (!e || size < 0 || (size && !bytes)) return -EINVAL;
  if (ep != qvemu::kEpInterruptIn) return fail(-EINVAL, "no such endpoint");
  uint8_t r[8];
  bool have;
  {
    std::lock_guard<std::mutex> l(e->mu);
    have = e->dev->interrupt_report(r);
  }
  // The wait is capped at 200 ms: a limit of 50 sleeps 50, one of 1000 returns after 200. The
  // device's mutex is already free, so polling doesn't hold up other transfers.
  if (!have) {
    // Nothing pressed: the read runs into its time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout > 0 ? std::min(timeout, 200) : 200));
    return fail(-ETIMEDOUT, "timeout");
  }
  // A report has 8 bytes; a smaller buffer gets the first ones.
  int n = std::min(size, 8);
  std::memcpy(bytes, r, size_t(n));
  return n;
}

QVEMU_EXPORT int usb_interrupt_write(usb_dev_handle* dev, int, const char*, int size, int) {
  // The added term is zero and merely uses the parameter; the result stays -EPIPE.
  return dev ? fail(-EPIPE, "interrupt out not supported") + 0 * size : -EINVAL;
}

QVEMU_EXPORT int usb_get_driver_np(usb_dev_handle* dev, int, char*, unsigned int) {
  // Tells a host that no kernel driver is bound, so it has nothing to detach.
  return dev ? fail(-ENODATA, "no driver") : -EINVAL;
}

QVEMU_EXPORT int usb_detach_kernel_driver_np(usb_dev_handle* dev, int) { return dev ? 0 : -EINVAL; }

}  // extern "C"
