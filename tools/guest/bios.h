/* Kernel calls of the console BIOS from guest programs: each stub jumps
 * to the call vector (0xA0, 0xB0 or 0xC0) with the function number in t1;
 * arguments and result follow the ordinary calling convention. */
#ifndef KELVANTOR_GUEST_BIOS_CALLS_H
#define KELVANTOR_GUEST_BIOS_CALLS_H

#define KV_BIOS_STUB(name, vector, number)                                   \
  __asm__(".section .text\n.set push\n.set noreorder\n.globl " #name "\n"   \
          ".type " #name ", @function\n" #name ":\n"                          \
          "  li $t2, " #vector "\n  jr $t2\n  li $t1, " #number "\n.set pop\n")

int bios_printf(const char *fmt, ...);
int bios_putchar(int c);
int bios_puts(const char *s);
void bios_exit(int code) __attribute__((noreturn));
void *bios_memcpy(void *d, const void *s, unsigned n);
void *bios_memset(void *d, int c, unsigned n);
unsigned bios_strlen(const char *s);
int bios_strcmp(const char *a, const char *b);
char *bios_strcpy(char *d, const char *s);
void bios_flush_cache(void);
unsigned bios_deliver_event(unsigned cls, unsigned event_spec);
unsigned bios_open_event(unsigned cls, unsigned event_spec, unsigned mode, void (*handler)(void));
unsigned bios_close_event(unsigned ev);
unsigned bios_wait_event(unsigned ev);
unsigned bios_test_event(unsigned ev);
unsigned bios_enable_event(unsigned ev);
unsigned bios_disable_event(unsigned ev);
unsigned bios_undeliver_event(unsigned cls, unsigned event_spec);
unsigned bios_init_pad(unsigned char *b1, unsigned s1, unsigned char *b2, unsigned s2);
unsigned bios_start_pad(void);
unsigned bios_stop_pad(void);
unsigned bios_start_rcnt(unsigned event_spec);
unsigned bios_set_rcnt(unsigned event_spec, unsigned target, unsigned mode);
unsigned bios_get_rcnt(unsigned event_spec);
unsigned bios_change_clear_rcnt(unsigned n, unsigned flag);
unsigned bios_stop_rcnt(unsigned event_spec);
unsigned bios_reset_rcnt(unsigned event_spec);
int bios_file_open(const char *name, unsigned mode);
int bios_file_read(int fd, void *dst, unsigned len);
int bios_file_close(int fd);
int bios_file_seek(int fd, int offset, int whence);
unsigned bios_get_last_error(void);
unsigned bios_enq_int_rp(unsigned priority, void *entry);
/* An entry of the kernel's interrupt handler chain: `first` is called on
 * every interrupt. */
struct kv_int_chain_entry {
  void *next;
  void *second;
  void *first;
  unsigned pad;
};
typedef struct {
  unsigned ra, sp, fp, s[8], gp;
} bios_jmp_buf;
int bios_setjmp(bios_jmp_buf *jb);
unsigned bios_hook_entry_int(bios_jmp_buf *jb);
unsigned bios_reset_entry_int(void);
void bios_return_from_exception(void) __attribute__((noreturn));
unsigned bios_open_thread(unsigned pc, unsigned sp, unsigned gp);
unsigned bios_close_thread(unsigned handle);
void bios_init_heap(void *base, unsigned size);
void *bios_malloc(unsigned size);
void bios_free(void *p);
void *bios_calloc(unsigned n, unsigned size);
void *bios_realloc(void *p, unsigned size);
long bios_strtol(const char *s, char **end, int base);
int bios_atoi(const char *s);
char *bios_strtok(char *s, const char *set);
char *bios_strstr(const char *h, const char *n);
char *bios_strrchr(const char *s, int c);
int bios_memcmp(const void *a, const void *b, unsigned n);
void *bios_memmove(void *d, const void *s, unsigned n);
int bios_rand(void);
void bios_srand(unsigned seed);
typedef struct {
  unsigned pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  unsigned saved[8];
} bios_exec_info_t;
int bios_exec(bios_exec_info_t *info, int argc, char **argv);
typedef int (*bios_compare_t)(const void *a, const void *b);
void bios_qsort(void *base, unsigned count, unsigned width, bios_compare_t cmp);
void *bios_lsearch(const void *key, const void *base, unsigned count, unsigned width, bios_compare_t cmp);
void *bios_bsearch(const void *key, const void *base, unsigned count, unsigned width, bios_compare_t cmp);
/* Memory card: ports 0x00 and 0x10; 128-byte sectors 0..1023. Their stubs
 * are KV_BIOS_CARD_STUBS, expanded once by the program that uses them. */
unsigned bios_init_card(unsigned pad_enable);
unsigned bios_start_card(void);
unsigned bios_stop_card(void);
unsigned bios_write_card_sector(unsigned port, unsigned sector, const void *src);
unsigned bios_read_card_sector(unsigned port, unsigned sector, void *dst);
unsigned bios_allow_new_card(void);
unsigned bios_get_card_status(unsigned slot);
unsigned bios_wait_card_status(unsigned slot);
unsigned bios_card_info(unsigned port);
unsigned bios_card_load(unsigned port);
/* Numbers the open BIOS does not provide. */
unsigned bios_a0_03(void);
unsigned bios_b0_5a(void);
unsigned bios_deq_int_rp(unsigned priority, void *entry);

#define KV_BIOS_STUBS                                  \
  KV_BIOS_STUB(bios_printf, 0xA0, 0x3F);               \
  KV_BIOS_STUB(bios_putchar, 0xA0, 0x3C);              \
  KV_BIOS_STUB(bios_puts, 0xA0, 0x3E);                 \
  KV_BIOS_STUB(bios_exit, 0xA0, 0x3A);                 \
  KV_BIOS_STUB(bios_memcpy, 0xA0, 0x2A);               \
  KV_BIOS_STUB(bios_memset, 0xA0, 0x2B);               \
  KV_BIOS_STUB(bios_strlen, 0xA0, 0x1B);               \
  KV_BIOS_STUB(bios_strcmp, 0xA0, 0x17);               \
  KV_BIOS_STUB(bios_strcpy, 0xA0, 0x19);               \
  KV_BIOS_STUB(bios_flush_cache, 0xA0, 0x44);          \
  KV_BIOS_STUB(bios_exec, 0xA0, 0x43);                 \
  KV_BIOS_STUB(bios_deliver_event, 0xB0, 0x07);        \
  KV_BIOS_STUB(bios_open_event, 0xB0, 0x08);           \
  KV_BIOS_STUB(bios_close_event, 0xB0, 0x09);          \
  KV_BIOS_STUB(bios_wait_event, 0xB0, 0x0A);           \
  KV_BIOS_STUB(bios_test_event, 0xB0, 0x0B);           \
  KV_BIOS_STUB(bios_enable_event, 0xB0, 0x0C);         \
  KV_BIOS_STUB(bios_disable_event, 0xB0, 0x0D);        \
  KV_BIOS_STUB(bios_undeliver_event, 0xB0, 0x20);      \
  KV_BIOS_STUB(bios_init_pad, 0xB0, 0x12);             \
  KV_BIOS_STUB(bios_start_pad, 0xB0, 0x13);            \
  KV_BIOS_STUB(bios_start_rcnt, 0xB0, 0x04);           \
  KV_BIOS_STUB(bios_set_rcnt, 0xB0, 0x02);             \
  KV_BIOS_STUB(bios_get_rcnt, 0xB0, 0x03);             \
  KV_BIOS_STUB(bios_file_open, 0xB0, 0x32);            \
  KV_BIOS_STUB(bios_file_read, 0xB0, 0x34);            \
  KV_BIOS_STUB(bios_file_close, 0xB0, 0x36);           \
  KV_BIOS_STUB(bios_change_clear_rcnt, 0xC0, 0x0A);    \
  KV_BIOS_STUB(bios_enq_int_rp, 0xC0, 0x02);           \
  KV_BIOS_STUB(bios_deq_int_rp, 0xC0, 0x03);          \
  KV_BIOS_STUB(bios_setjmp, 0xA0, 0x13);               \
  KV_BIOS_STUB(bios_hook_entry_int, 0xB0, 0x19);       \
  KV_BIOS_STUB(bios_reset_entry_int, 0xB0, 0x18);      \
  KV_BIOS_STUB(bios_return_from_exception, 0xB0, 0x17); \
  KV_BIOS_STUB(bios_open_thread, 0xB0, 0x0E);          \
  KV_BIOS_STUB(bios_close_thread, 0xB0, 0x0F);        \
  KV_BIOS_STUB(bios_init_heap, 0xA0, 0x39);            \
  KV_BIOS_STUB(bios_malloc, 0xA0, 0x33);               \
  KV_BIOS_STUB(bios_free, 0xA0, 0x34);                 \
  KV_BIOS_STUB(bios_calloc, 0xA0, 0x37);               \
  KV_BIOS_STUB(bios_realloc, 0xA0, 0x38);              \
  KV_BIOS_STUB(bios_strtol, 0xA0, 0x0D);               \
  KV_BIOS_STUB(bios_atoi, 0xA0, 0x10);                 \
  KV_BIOS_STUB(bios_strtok, 0xA0, 0x23);               \
  KV_BIOS_STUB(bios_strstr, 0xA0, 0x24);               \
  KV_BIOS_STUB(bios_strrchr, 0xA0, 0x1F);              \
  KV_BIOS_STUB(bios_memcmp, 0xA0, 0x2D);               \
  KV_BIOS_STUB(bios_memmove, 0xA0, 0x2C);              \
  KV_BIOS_STUB(bios_rand, 0xA0, 0x2F);                 \
  KV_BIOS_STUB(bios_srand, 0xA0, 0x30);                \
  KV_BIOS_STUB(bios_qsort, 0xA0, 0x31);                \
  KV_BIOS_STUB(bios_lsearch, 0xA0, 0x35);              \
  KV_BIOS_STUB(bios_bsearch, 0xA0, 0x36);              \
  KV_BIOS_STUB(bios_a0_03, 0xA0, 0x03);                \
  KV_BIOS_STUB(bios_b0_5a, 0xB0, 0x5A)

/* Further calls the open BIOS provides, kept out of KV_BIOS_STUBS so that the
 * code of the programs expanding only that list stays where it was. */
#define KV_BIOS_MORE_STUBS                             \
  KV_BIOS_STUB(bios_stop_pad, 0xB0, 0x14);             \
  KV_BIOS_STUB(bios_stop_rcnt, 0xB0, 0x05);            \
  KV_BIOS_STUB(bios_reset_rcnt, 0xB0, 0x06);           \
  KV_BIOS_STUB(bios_file_seek, 0xB0, 0x33);            \
  KV_BIOS_STUB(bios_get_last_error, 0xB0, 0x54)

/* Kernel housekeeping that start-up code of programs calls: ChangeClearPad
 * (B0:5B, whether the pad poll acknowledges the vertical blank itself; the
 * old setting is returned), _96_remove (A0:72, the kernel gives the CD-ROM
 * drive up) and the unresolved-exception handler (A0:40). The A0 table is
 * in RAM at 0x200, one word per function number. */
unsigned bios_change_clear_pad(unsigned flag);
unsigned bios_cd_remove(void);
void bios_unresolved_exception(void);
#define KV_BIOS_A0_TABLE ((void *volatile *)0x80000200u)
#define KV_BIOS_KERNEL_STUBS                           \
  KV_BIOS_STUB(bios_change_clear_pad, 0xB0, 0x5B);     \
  KV_BIOS_STUB(bios_cd_remove, 0xA0, 0x72);            \
  KV_BIOS_STUB(bios_unresolved_exception, 0xA0, 0x40)

#define KV_BIOS_CARD_STUBS                             \
  KV_BIOS_STUB(bios_init_card, 0xB0, 0x4A);            \
  KV_BIOS_STUB(bios_start_card, 0xB0, 0x4B);           \
  KV_BIOS_STUB(bios_stop_card, 0xB0, 0x4C);            \
  KV_BIOS_STUB(bios_write_card_sector, 0xB0, 0x4E);    \
  KV_BIOS_STUB(bios_read_card_sector, 0xB0, 0x4F);     \
  KV_BIOS_STUB(bios_allow_new_card, 0xB0, 0x50);       \
  KV_BIOS_STUB(bios_get_card_status, 0xB0, 0x5C);      \
  KV_BIOS_STUB(bios_wait_card_status, 0xB0, 0x5D);     \
  KV_BIOS_STUB(bios_card_info, 0xA0, 0xAB);            \
  KV_BIOS_STUB(bios_card_load, 0xA0, 0xAC)

#endif
