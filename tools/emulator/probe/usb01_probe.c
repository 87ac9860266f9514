/* Lists USB devices through libusb-0.1 and sends each scanner the first inquiry step. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <usb.h>

/* Claims the interface, sends the inquiry, prints the reply in hex and releases the interface
   again. A failed claim or command prints "inquiry=failed" instead. */
static void inquiry_head(usb_dev_handle* h) {
  /* Bytes 1 and 2 are the control id 0x0001 and byte 10 asks for 5 data bytes. */
  char cmd[12] = {(char)0xE2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0};
  char buf[8];
  int i, got = 0;
  /* The claim comes first and the || stops there on failure, so a refused device never sees the
     command. */
  if (usb_claim_interface(h, 0) < 0 || usb_control_msg(h, 0x40, 4, 0, 0, cmd, 12, 0) != 12) {
    printf(" inquiry=failed");
    return;
  }
  /* Expects 5 data and 3 status bytes, which may come in one read or several; an error or time-out
     prints what has arrived so far. */
  while (got < 8) {
    int r = usb_bulk_read(h, 0x81, buf + got, 8 - got, 1000);
    if (r <= 0) break;
    got += r;
  }
  printf(" inquiry=");
  /* Without the cast a byte of 0x80 or more could be sign-extended and print as eight digits. */
  for (i = 0; i < got; ++i) printf("%02x", (unsigned char)buf[i]);
  usb_release_interface(h, 0);
}

/* One command and its status; data_in bytes are read first with the time-out given. */
static int exchange(usb_dev_handle* h, const char* cmd, const char* out, int out_len, int data_in, int timeout) {
  /* Holds data and status together, so data_in may be at most 4093; for a larger value the loop
     doesn't run. */
  char buf[4096];
  int got = 0, want = data_in + 3;
  if (usb_control_msg(h, 0x40, 4, 0, 0, (char*)cmd, 12, 0) != 12) return -1;
  if (out_len && usb_bulk_write(h, 0x02, out, out_len, 1000) != out_len) return -1;
  while (got < want && want <= (int)sizeof buf) {
    int r = usb_bulk_read(h, 0x81, buf + got, want - got, timeout);
    /* -110 is the Linux time-out error. It is retried without limit and got is kept, so the read
       goes on where it stopped. */
    if (r == -110) {
      printf(" T");
      continue;
    }
    if (r <= 0) {
      printf(" E%d", r);
      return -1;
    }
    if (data_in) printf(" D%d", r);
    got += r;
  }
  /* The last of the 3 status bytes: for 1000 data bytes that is buf[1002]. */
  return (unsigned char)buf[data_in + 2];
}

/* "scan TIMEOUT": window, reservation and one 1000-byte image read of the first scanner, read
   with that time-out; prints T for every timed-out read, D and the count for data. */
static int scan(int timeout) {
  char win[12] = {(char)0xE4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 96, 0};
  char res[12] = {(char)0xE6, 0, 1};
  /* The size field in bytes 7 to 10 is 0x000003E8 = 1000 and must agree with the data_in passed to
     exchange() below. */
  char rd[12] = {(char)0xA8, 0, 1, 0, 0, 0, 0, 0, 0, 0x03, (char)0xE8, 0};
  char block[96];
  struct usb_bus* bus;
  usb_dev_handle* h = NULL;
  int st;
  /* Numbers in the block are big-endian, so zeroing it first lets small values be set through
     their last byte alone. */
  memset(block, 0, sizeof block);
  block[2] = 2;
  block[4] = 96;
  block[5] = 0x01, block[6] = 0x2C;   /* 300 */
  block[18] = 100;                    /* width, 1/300 inch */
  block[22] = 50;                     /* length */
  block[23] = 0x01, block[24] = 0x2C; /* 300 dpi */
  block[25] = 0x01, block[26] = 0x2C;
  block[30] = 100;                    /* pixels */
  block[34] = 50;                     /* lines */
  /* 100 pixels of 8 bits; with 50 lines the page has 5000 bytes, so the 1000-byte read takes ten
     lines. */
  block[38] = 100;                    /* bytes per line */
  block[42] = 0x10;                   /* gray 8 */
  block[44] = 1;                      /* feeder */
  block[63] = 4;
  /* libusb-0.1 fills its bus list in this order; usb_get_busses only returns what the two find
     calls have collected. */
  usb_init();
  usb_find_busses();
  usb_find_devices();
  bus = usb_get_busses();
  if (bus && bus->devices) h = usb_open(bus->devices);
  if (!h || usb_claim_interface(h, 0) < 0) return 1;
  printf("window");
  st = exchange(h, win, block, 96, 0, 1000);
  printf(" %d reserve", st);
  st = exchange(h, res, NULL, 0, 0, 1000);
  printf(" %d read", st);
  /* Only the image read uses the caller's time-out; the two set-up commands keep 1000 ms. */
  st = exchange(h, rd, NULL, 0, 1000, timeout);
  printf(" status %d\n", st);
  usb_close(h);
  return 0;
}

int main(int argc, char** argv) {
  struct usb_bus* bus;
  /* Any other arguments fall through to the listing. */
  if (argc == 3 && strcmp(argv[1], "scan") == 0) return scan(atoi(argv[2]));
  usb_init();
  usb_find_busses();
  usb_find_devices();
  for (bus = usb_get_busses(); bus; bus = bus->next) {
    struct usb_device* d;
    for (d = bus->devices; d; d = d->next) {
      /* Start out empty, so a string that can't be read prints as nothing. */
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
