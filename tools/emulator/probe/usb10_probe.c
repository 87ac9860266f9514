/* Lists USB devices through libusb-1.0 the way a backend enumerates them. */
#include <libusb.h>
#include <stdio.h>

int main(void) {
  libusb_context* ctx = NULL;
  libusb_device** list = NULL;
  ssize_t n, i;
  if (libusb_init(&ctx) != 0) return 1;
  /* On failure this is a negative error code, so the loop below is skipped and nothing is listed. */
  n = libusb_get_device_list(ctx, &list);
  for (i = 0; i < n; ++i) {
    struct libusb_device_descriptor d;
    libusb_device_handle* h = NULL;
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    printf("%03u/%03u %04x:%04x", libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]),
           d.idVendor, d.idProduct);
    /* A device that can't be opened still gets its line, with address and ids but no strings. */
    if (libusb_open(list[i], &h) == 0) {
      unsigned char v[64] = "", p[64] = "", s[128] = "";
      libusb_get_string_descriptor_ascii(h, d.iManufacturer, v, sizeof v);
      libusb_get_string_descriptor_ascii(h, d.iProduct, p, sizeof p);
      libusb_get_string_descriptor_ascii(h, d.iSerialNumber, s, sizeof s);
      printf(" vendor=%s product=%s serial=%s", v, p, s);
      libusb_close(h);
    }
    printf("\n");
  }
  /* The 1 also drops the list's reference to each device. This comes after the handles are closed
     and before libusb_exit ends the context. */
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return 0;
}
