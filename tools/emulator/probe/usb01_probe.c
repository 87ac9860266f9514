/* Lists USB devices through libusb-0.1 and sends each scanner the first inquiry step. */
#include <stdio.h>
#include <string.h>
#include <usb.h>

static void inquiry_head(usb_dev_handle* h) {
  char cmd[12] = {(char)0xE2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0};
  char buf[8];
  int i, got = 0;
  if (usb_claim_interface(h, 0) < 0 || usb_control_msg(h, 0x40, 4, 0, 0, cmd, 12, 0) != 12) {
    printf(" inquiry=failed");
    return;
  }
  while (got < 8) {
    int r = usb_bulk_read(h, 0x81, buf + got, 8 - got, 1000);
    if (r <= 0) break;
    got += r;
  }
  printf(" inquiry=");
  for (i = 0; i < got; ++i) printf("%02x", (unsigned char)buf[i]);
  usb_release_interface(h, 0);
}

int main(void) {
  struct usb_bus* bus;
  usb_init();
  usb_find_busses();
  usb_find_devices();
  for (bus = usb_get_busses(); bus; bus = bus->next) {
    struct usb_device* d;
    for (d = bus->devices; d; d = d->next) {
      char vendor[64] = "", product[64] = "", serial[128] = "";
      usb_dev_handle* h = usb_open(d);
      printf("%s/%s %04x:%04x", bus->dirname, d->filename, d->descriptor.idVendor, d->descriptor.idProduct);
      if (h) {
        usb_get_string_simple(h, d->descriptor.iManufacturer, vendor, sizeof vendor);
        usb_get_string_simple(h, d->descriptor.iProduct, product, sizeof product);
        usb_get_string_simple(h, d->descriptor.iSerialNumber, serial, sizeof serial);
        printf(" vendor=%s product=%s serial=%s", vendor, product, serial);
        inquiry_head(h);
        usb_close(h);
      }
      printf("\n");
    }
  }
  return 0;
}
