/* Reads a file of the disc through the BIOS file calls and reports the
 * CRC-32 of its bytes, read in chunks that cross sector boundaries. */
#include "bios_calls.h"
#include "mailbox.h"
#include "guest_crc32.h"

KV_BIOS_STUBS;

static unsigned char data[8192];

int main(void) {
  const int fd = bios_file_open("cdrom:\\DATA\\BLOB.BIN;1", 1);
  kvmb_result(fd >= 0);                                  /* 0: 1 */
  const int a = bios_file_read(fd, data, 3000);
  const int b = bios_file_read(fd, data + 3000, 4096);
  const int c = bios_file_read(fd, data + 8000, 100);
  kvmb_result(a);                                        /* 1: 3000 */
  kvmb_result(b);                                        /* 2: rest of the file */
  kvmb_result(c);                                        /* 3: 0 at the end */
  kvmb_result(crc32(data, a + b));                       /* 4: file CRC */
  kvmb_result(bios_file_close(fd) == fd);                /* 5: 1 */
  kvmb_result(bios_file_read(fd, data, 10));             /* 6: -1, closed */
  kvmb_result(bios_file_open("cdrom:\\DATA\\NONE.BIN;1", 1)); /* 7: -1 */
  kvmb_result(bios_file_open("bu00:SAVE", 1));           /* 8: -1, not the disc */
  bios_printf("read %d bytes\n", a + b);
  return 0;
}
