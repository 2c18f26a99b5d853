/* Open BIOS: starting a program. A PS-X EXE whose header a host placed in
 * the start block is run at once; otherwise the kernel boots the disc:
 * SYSTEM.CNF names the program and the kernel's table sizes and stack. */
#include "kernel.h"

#define EXE_HEADER_SIZE 2048u
#define RAM_TOP 0x200000u     /* 2 MiB of main RAM */
#define PROGRAM_LOW 0x10000u  /* below: the kernel */

static u32 phys(u32 a) { return a & 0x1FFFFFFFu; }

/* A range of RAM that a program may occupy: inside the 2 MiB and above the
 * kernel. */
int kv_program_range_ok(u32 addr, u32 size) {
  const u32 p = phys(addr);
  return p >= PROGRAM_LOW && p < RAM_TOP && size <= RAM_TOP - p;
}

/* Checks a PS-X EXE header; returns 0 when it is usable, else the reason. */
static const char *exe_header_problem(const u8 *h) {
  if (kv_memcmp(h, "PS-X EXE", 8) != 0) return "no PS-X EXE signature";
  const ExecInfo *x = (const ExecInfo *)(h + 0x10);
  if (x->t_size == 0) return "empty program";
  if (!kv_program_range_ok(x->t_addr, x->t_size)) return "program outside usable RAM";
  if (x->pc0 - x->t_addr >= x->t_size) return "entry point outside the program";
  if (x->b_size && !kv_program_range_ok(x->b_addr, x->b_size)) return "BSS outside usable RAM";
  return 0;
}

int kv_exec(ExecInfo *info, int argc, char **argv) {
  if (!info) return 0;
  if (info->b_size) kv_memset((void *)info->b_addr, 0, info->b_size);
  kv_flush_cache();
  const u32 sp = info->s_addr ? info->s_addr + info->s_size : 0;
  info->saved[0] = sp;
  kv_run_program(info->pc0, sp, info->gp0, argc, argv);
  return 1;
}

/* Runs the program described by an EXE header whose body is in RAM; the
 * program's return is its exit code. */
static void start_program(const u8 *header, u32 stack) __attribute__((noreturn));
static void start_program(const u8 *header, u32 stack) {
  ExecInfo x;
  kv_memcpy(&x, header + 0x10, sizeof(x));
  if (!x.s_addr) {
    x.s_addr = stack;
    x.s_size = 0;
  }
  if (x.b_size) kv_memset((void *)x.b_addr, 0, x.b_size);
  kv_flush_cache();
  const int code = kv_run_program(x.pc0, x.s_addr + x.s_size, x.gp0, 0, NULL);
  kv_exit(code);
}

/* --- SYSTEM.CNF -------------------------------------------------------------- */

typedef struct {
  char boot[128];
  u32 tcb;
  u32 event;
  u32 stack;
} BootConfig;

static int is_space(char c) { return c == ' ' || c == '\t'; }

/* Parses "KEY = VALUE" lines; numbers are hexadecimal, as the console's
 * kernel reads them. */
static void parse_system_cnf(const char *text, u32 len, BootConfig *cfg) {
  u32 i = 0;
  while (i < len) {
    u32 end = i;
    while (end < len && text[end] != '\n' && text[end] != '\r' && text[end] != 0) end++;
    char key[16];
    u32 k = 0, p = i;
    while (p < end && is_space(text[p])) p++;
    while (p < end && !is_space(text[p]) && text[p] != '=' && k + 1 < sizeof(key)) key[k++] = (char)kv_toupper(text[p++]);
    key[k] = 0;
    while (p < end && (is_space(text[p]) || text[p] == '=')) p++;
    u32 vend = end;
    while (vend > p && is_space(text[vend - 1])) vend--;
    const u32 vlen = vend - p;
    if (kv_strcmp(key, "BOOT") == 0 && vlen < sizeof(cfg->boot)) {
      kv_memcpy(cfg->boot, text + p, vlen);
      cfg->boot[vlen] = 0;
    } else if (vlen > 0 && vlen < 16) {
      char num[16];
      kv_memcpy(num, text + p, vlen);
      num[vlen] = 0;
      extern u32 kv_strtoul(const char *, char **, int);
      const u32 v = kv_strtoul(num, NULL, 16);
      if (kv_strcmp(key, "TCB") == 0) cfg->tcb = v;
      else if (kv_strcmp(key, "EVENT") == 0) cfg->event = v;
      else if (kv_strcmp(key, "STACK") == 0) cfg->stack = v;
    }
    i = end;
    while (i < len && (text[i] == '\n' || text[i] == '\r' || text[i] == 0)) i++;
  }
}

static u8 s_header[EXE_HEADER_SIZE];
static char s_cnf[2049];

static void boot_disc(void) __attribute__((noreturn));
static void boot_disc(void) {
  if (!kv_cd_init()) kv_stop("no disc: the CD-ROM drive has no readable disc; halted");
  u32 lba, size;
  if (!kv_iso_find("\\SYSTEM.CNF;1", &lba, &size)) kv_stop("no SYSTEM.CNF on the disc; halted");
  if (size > 2048) size = 2048;
  if (!kv_cd_read_sectors(lba, 1, s_cnf)) kv_stop("cannot read SYSTEM.CNF; halted");
  s_cnf[size] = 0;
  BootConfig cfg;
  kv_memset(&cfg, 0, sizeof(cfg));
  cfg.stack = KV_DEFAULT_STACK;
  parse_system_cnf(s_cnf, size, &cfg);
  if (!cfg.boot[0]) kv_stop("SYSTEM.CNF names no BOOT program; halted");

  const char *path = cfg.boot;
  if (kv_strncmp(path, "cdrom:", 6) == 0) path += 6;
  else if (kv_strncmp(path, "cdrom0:", 7) == 0) path += 7;
  u32 exe_size;
  if (!kv_iso_find(path, &lba, &exe_size)) {
    kv_printf("kernel: boot program %s is not on the disc; halted\n", cfg.boot);
    kv_halt();
  }
  if (exe_size < EXE_HEADER_SIZE || !kv_cd_read_sectors(lba, 1, s_header)) {
    kv_printf("kernel: %s is not a PS-X EXE (too short or unreadable); halted\n", cfg.boot);
    kv_halt();
  }
  const char *bad = exe_header_problem(s_header);
  if (!bad && ((const ExecInfo *)(s_header + 0x10))->t_size > exe_size - EXE_HEADER_SIZE) bad = "file shorter than its header says";
  if (bad) {
    kv_printf("kernel: %s is not a valid PS-X EXE: %s; halted\n", cfg.boot, bad);
    kv_halt();
  }
  const ExecInfo *x = (const ExecInfo *)(s_header + 0x10);
  if (!kv_program_range_ok(x->t_addr, (x->t_size + 2047u) & ~2047u)) {
    kv_printf("kernel: %s is not a valid PS-X EXE: program outside usable RAM; halted\n", cfg.boot);
    kv_halt();
  }
  if (!kv_cd_read_sectors(lba + 1, (x->t_size + 2047u) / 2048u, (void *)x->t_addr)) {
    kv_printf("kernel: reading %s failed; halted\n", cfg.boot);
    kv_halt();
  }
  kv_tables_init(cfg.tcb, cfg.event);
  kv_printf("kernel: starting %s\n", cfg.boot);
  start_program(s_header, cfg.stack);
}

void kv_boot(void) {
  u8 *block = (u8 *)KV_START_BLOCK;
  if (kv_memcmp(block, "PS-X EXE", 8) == 0) {
    kv_memcpy(s_header, block, EXE_HEADER_SIZE);
    block[0] = 0; /* a later reset boots normally */
    const char *bad = exe_header_problem(s_header);
    if (bad) {
      kv_printf("kernel: the placed program is not a valid PS-X EXE: %s; halted\n", bad);
      kv_halt();
    }
    start_program(s_header, KV_DEFAULT_STACK);
  }
  boot_disc();
}
