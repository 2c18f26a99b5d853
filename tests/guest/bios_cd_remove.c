/* _96_remove (A0:72), as start-up code of programs with their own CD-ROM
 * driver calls it: the kernel reads the disc's files before, and after it
 * leaves the drive alone (an open file and new opens fail). */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;
KV_BIOS_MORE_STUBS;
KV_BIOS_KERNEL_STUBS;

static unsigned char data[2048];

int main(void) {
  const int fd = bios_file_open("cdrom:\\DATA\\BLOB.BIN;1", 1);
  kvmb_result(fd >= 0);                                  /* 0: 1 */
  kvmb_result(bios_file_read(fd, data, 100));            /* 1: 100 */
  bios_cd_remove();
  kvmb_result(bios_file_read(fd, data, 2048));           /* 2: -1 */
  kvmb_result(bios_file_open("cdrom:\\DATA\\BLOB.BIN;1", 1)); /* 3: -1 */
  kvmb_result(bios_get_last_error());                    /* 4: 19 */
  kvmb_result(bios_file_close(fd) == fd);                /* 5: 1 */
  return 0;
}
