/* Open BIOS: the CD-ROM drive through its controller's registers, the
 * ISO 9660 file system and the "cdrom:" files of the B0 file calls. */
#include "cd_limits.h"
#include "kernel.h"

#define CD_INDEX REG8(0x1F801800u)
#define CD_REG1 REG8(0x1F801801u)
#define CD_REG2 REG8(0x1F801802u)
#define CD_REG3 REG8(0x1F801803u)

#define CD_STAT_RESPONSE 0x20u
#define CD_STAT_DATA 0x40u
#define CD_STAT_BUSY 0x80u

/* Drive status byte (first byte of most responses). */
#define CD_DRIVE_ERROR 0x01u
#define CD_DRIVE_MOTOR 0x02u

/* Polls give up after this many rounds (several seconds of guest time). */
#define CD_POLL_LIMIT 6000000u

enum { CD_GETSTAT = 0x01, CD_SETLOC = 0x02, CD_READN = 0x06, CD_PAUSE = 0x09, CD_INIT = 0x0A, CD_SETMODE = 0x0E };

static u8 s_response[16];
static u8 s_sector[2048];
static u32 s_response_len;
static int s_cd_ready;
/* A ReadN stream runs: the drive may still deliver sectors (INT1) or a
 * read error (INT5) of that stream until Pause is answered. */
static int s_reading;
/* _96_remove was called: the program drives the controller itself and the
 * kernel leaves it alone (its file calls on the disc fail). */
static int s_cd_removed;
/* Root directory of the disc's ISO 9660 volume, read once by kv_cd_init. */
static u32 s_root_lba, s_root_size;

static void cd_ack(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F;
  CD_INDEX = 0;
}

/* Waits for the controller's next interrupt; answers its type (1-5) or 0
 * when none came. The response bytes are kept. */
static u32 cd_wait_irq(void) {
  CD_INDEX = 1;
  u32 flags = 0;
  for (u32 n = 0; n < CD_POLL_LIMIT; n++) {
    flags = CD_REG3 & 7u;
    if (flags) break;
  }
  s_response_len = 0;
  CD_INDEX = 0;
  if (!flags) return 0;
  while ((CD_INDEX & CD_STAT_RESPONSE) && s_response_len < sizeof(s_response)) s_response[s_response_len++] = CD_REG1;
  return flags;
}

/* Sends a command with its parameters and answers the type of the
 * interrupt that answers it (3 = acknowledged). */
static u32 cd_command(u32 cmd, const u8 *params, u32 count) {
  for (u32 n = 0; n < CD_POLL_LIMIT && (CD_INDEX & CD_STAT_BUSY); n++) {
  }
  cd_ack();
  CD_INDEX = 0;
  for (u32 i = 0; i < count; i++) CD_REG2 = params[i];
  CD_REG1 = (u8)cmd;
  /* A read still running may deliver another sector, or an error of that
   * stream, before the command's own answer: skip those. */
  u32 irq = 0;
  for (u32 tries = 0; tries < 8; tries++) {
    irq = cd_wait_irq();
    if (irq != 1 && !(irq == 5 && s_reading)) break;
    cd_ack();
  }
  cd_ack();
  return irq;
}

/* A command that completes with a second interrupt (Init, Pause). */
static int cd_command_complete(u32 cmd) {
  if (cd_command(cmd, NULL, 0) != 3) return 0;
  const u32 irq = cd_wait_irq();
  cd_ack();
  return irq == 2;
}

static u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

/* A short wait between polls or tries of a drive that is not ready. */
static void cd_pause(void) {
  for (volatile u32 n = 0; n < KV_CD_PAUSE_ROUNDS; n++) {
  }
}

static int drive_ready(u8 stat) { return (stat & (CD_DRIVE_MOTOR | CD_DRIVE_ERROR)) == CD_DRIVE_MOTOR; }

/* _96_remove (A0:72): the kernel gives the drive up to the program, which
 * installs its own interrupt handling. The kernel keeps no CD-ROM interrupt
 * handler or event, so this ends its own use of the drive: open files and
 * later file calls on the disc fail instead of sending commands under the
 * program's feet. */
u32 kv_cd_remove(void) {
  s_cd_removed = 1;
  s_cd_ready = 0;
  s_reading = 0;
  return 0;
}

/* After Init: the status of Init's completion when it already shows the
 * motor on and no error, else Getstat until it does (bounded). */
static int cd_wait_ready(void) {
  if (s_response_len && drive_ready(s_response[0])) return 1;
  for (u32 poll = 0; poll <= KV_CD_SPINUP_WAITS; poll++) {
    if (poll) cd_pause();
    if (cd_command(CD_GETSTAT, NULL, 0) == 3 && s_response_len && drive_ready(s_response[0])) return 1;
  }
  return 0;
}

int kv_cd_init(void) {
  s_cd_ready = 0;
  CD_INDEX = 1;
  CD_REG2 = 0x1F; /* interrupt enable: all types */
  cd_ack();
  if (!cd_command_complete(CD_INIT) || !cd_wait_ready()) return 0;
  const u8 mode = 0x80; /* double speed, 2048-byte sectors */
  if (cd_command(CD_SETMODE, &mode, 1) != 3) return 0;
  s_cd_ready = 1;
  if (!kv_cd_read_sectors(16, 1, s_sector) || s_sector[0] != 1 || kv_memcmp(s_sector + 1, "CD001", 5) != 0) {
    s_cd_ready = 0;
    return 0;
  }
  s_root_lba = le32(s_sector + 156 + 2);
  s_root_size = le32(s_sector + 156 + 10);
  return 1;
}

/* One try: seek to lba and read count sectors into out. Answers how many
 * sectors arrived before the stream failed (count when all did). */
static u32 cd_read_once(u32 lba, u32 count, u8 *out) {
  const u32 f = lba + 150;
  const u8 loc[3] = {bcd(f / 4500), bcd((f / 75) % 60), bcd(f % 75)};
  if (cd_command(CD_SETLOC, loc, 3) != 3) return 0;
  if (cd_command(CD_READN, NULL, 0) != 3) return 0;
  s_reading = 1;
  u32 s = 0;
  for (; s < count; s++) {
    const u32 irq = cd_wait_irq();
    if (irq != 1) {
      cd_ack();
      break;
    }
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    for (u32 n = 0; n < CD_POLL_LIMIT && !(CD_INDEX & CD_STAT_DATA); n++) {
    }
    for (u32 i = 0; i < 2048; i++) out[i] = CD_REG2;
    CD_REG3 = 0x00;
    cd_ack();
    out += 2048;
  }
  cd_command_complete(CD_PAUSE);
  s_reading = 0;
  return s;
}

/* A failed seek or read is tried again from the first missing sector, a
 * bounded number of times with a pause before each try. */
int kv_cd_read_sectors(u32 lba, u32 count, void *dst) {
  if (!s_cd_ready || !dst) return 0;
  u8 *out = dst;
  u32 done = 0;
  for (u32 attempt = 0; done < count; attempt++) {
    if (attempt > KV_CD_READ_RETRIES) return 0;
    if (attempt) cd_pause();
    const u32 got = cd_read_once(lba + done, count - done, out + done * 2048u);
    if (got) attempt = 0; /* progress: the bound counts failures in a row */
    done += got;
  }
  return 1;
}

/* --- ISO 9660 ---------------------------------------------------------------- */


/* Compares one path component with a directory record's name, ignoring
 * case and a ";1" version the component leaves out. */
static int name_matches(const char *comp, u32 clen, const u8 *name, u32 nlen) {
  u32 n = nlen;
  int has_version = 0;
  for (u32 i = 0; i < clen; i++)
    if (comp[i] == ';') has_version = 1;
  if (!has_version) {
    for (u32 i = 0; i < nlen; i++)
      if (name[i] == ';') {
        n = i;
        break;
      }
  }
  if (n != clen) return 0;
  for (u32 i = 0; i < n; i++)
    if (kv_toupper(comp[i]) != kv_toupper(name[i])) return 0;
  return 1;
}

/* Looks for a component in the directory at (lba, size). */
static int dir_find(u32 dlba, u32 dsize, const char *comp, u32 clen, u32 *lba, u32 *size, int *is_dir) {
  const u32 sectors = (dsize + 2047u) / 2048u;
  for (u32 s = 0; s < sectors && s < 64; s++) {
    if (!kv_cd_read_sectors(dlba + s, 1, s_sector)) return 0;
    u32 off = 0;
    while (off + 33 <= 2048) {
      const u8 *r = s_sector + off;
      const u32 len = r[0];
      if (len == 0) break; /* rest of this sector is padding */
      if (len < 33 || off + len > 2048) return 0;
      const u32 nlen = r[32];
      if (33 + nlen <= len && name_matches(comp, clen, r + 33, nlen)) {
        *lba = le32(r + 2);
        *size = le32(r + 10);
        *is_dir = (r[25] & 2) != 0;
        return 1;
      }
      off += len;
    }
  }
  return 0;
}

int kv_iso_find(const char *path, u32 *lba, u32 *size) {
  if (!path || !s_cd_ready) return 0;
  u32 cur_lba = s_root_lba, cur_size = s_root_size;
  int is_dir = 1;
  while (*path == '\\' || *path == '/') path++;
  while (*path) {
    u32 clen = 0;
    while (path[clen] && path[clen] != '\\' && path[clen] != '/') clen++;
    if (!is_dir || !dir_find(cur_lba, cur_size, path, clen, &cur_lba, &cur_size, &is_dir)) return 0;
    path += clen;
    while (*path == '\\' || *path == '/') path++;
  }
  if (is_dir) return 0;
  *lba = cur_lba;
  *size = cur_size;
  return 1;
}

/* --- Files ---------------------------------------------------------------------- */

#define KV_FILES 4
#define KV_FIRST_FD 2

typedef struct {
  u32 used, lba, size, pos;
} KvFile;

static KvFile s_files[KV_FILES];
static u32 s_last_error;

static KvFile *file_of(int fd) {
  const int i = fd - KV_FIRST_FD;
  return (i >= 0 && i < KV_FILES && s_files[i].used) ? &s_files[i] : NULL;
}

int kv_file_open(const char *name, u32 mode) {
  if (!name) return -1;
  const char *path = NULL;
  if (kv_strncmp(name, "cdrom:", 6) == 0) path = name + 6;
  else if (kv_strncmp(name, "cdrom0:", 7) == 0) path = name + 7;
  if (!path || (mode & 2u)) { /* only reading from the disc */
    s_last_error = 2;
    return -1;
  }
  for (int i = 0; i < KV_FILES; i++) {
    if (s_files[i].used) continue;
    if (s_cd_removed) {
      s_last_error = 19; /* no such device: the program owns the drive */
      return -1;
    }
    if (!s_cd_ready && !kv_cd_init()) {
      s_last_error = 2;
      return -1;
    }
    u32 lba, size;
    if (!kv_iso_find(path, &lba, &size)) {
      s_last_error = 2;
      return -1;
    }
    s_files[i] = (KvFile){1, lba, size, 0};
    return KV_FIRST_FD + i;
  }
  s_last_error = 24;
  return -1;
}

int kv_file_seek(int fd, u32 offset, u32 whence) {
  KvFile *f = file_of(fd);
  if (!f) return -1;
  const u32 pos = whence == 0 ? offset : whence == 1 ? f->pos + offset : 0xFFFFFFFFu;
  if (pos > f->size) return -1;
  f->pos = pos;
  return (int)pos;
}

int kv_file_read(int fd, void *dst, u32 len) {
  KvFile *f = file_of(fd);
  if (!f || !dst) return -1;
  if (len > f->size - f->pos) len = f->size - f->pos;
  u8 *out = dst;
  u32 done = 0;
  while (done < len) {
    const u32 sector = f->pos / 2048u, off = f->pos % 2048u;
    const u32 left = len - done;
    if (off == 0 && left >= 2048u) {
      const u32 n = left / 2048u;
      if (!kv_cd_read_sectors(f->lba + sector, n, out + done)) return -1;
      done += n * 2048u;
      f->pos += n * 2048u;
      continue;
    }
    if (!kv_cd_read_sectors(f->lba + sector, 1, s_sector)) return -1;
    u32 n = 2048u - off;
    if (n > left) n = left;
    kv_memcpy(out + done, s_sector + off, n);
    done += n;
    f->pos += n;
  }
  return (int)done;
}

int kv_file_close(int fd) {
  KvFile *f = file_of(fd);
  if (!f) return -1;
  f->used = 0;
  return fd;
}

u32 kv_get_last_error(void) { return s_last_error; }
