/* Open BIOS kernel: shared declarations. */
#ifndef KV_OPENBIOS_KERNEL_H
#define KV_OPENBIOS_KERNEL_H

#include "layout.h"

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef unsigned long size_t;

#define NULL ((void *)0)
#define REG32(a) (*(volatile u32 *)(a))
#define REG16(a) (*(volatile u16 *)(a))
#define REG8(a) (*(volatile u8 *)(a))

#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)

/* Controller and memory-card serial port. */
#define JOY_DATA REG8(0x1F801040u)
#define JOY_STAT REG32(0x1F801044u)
#define JOY_MODE REG16(0x1F801048u)
#define JOY_CTRL REG16(0x1F80104Au)
#define JOY_BAUD REG16(0x1F80104Eu)

/* Event control block (28 bytes), as the runtime reads it. */
typedef struct {
  u32 cls;
  u32 status;
  u32 event_spec;
  u32 mode;
  u32 handler;
  u32 unused[2];
} EvCB;

#define EV_STATUS_FREE 0x0000u
#define EV_STATUS_DISABLED 0x1000u
#define EV_STATUS_ENABLED 0x2000u
#define EV_STATUS_FIRED 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u
#define EV_DESC_BASE 0xF1000000u

#define TCB_STATUS_FREE 0x1000u
#define TCB_STATUS_USED 0x4000u
#define TCB_REG(i) (2u + (i)) /* word index of register i in a thread block */
#define TCB_EPC 34u
#define TCB_HI 35u
#define TCB_LO 36u
#define TCB_SR 37u
#define TCB_CAUSE 38u

/* Interrupt handler chain entry (SysEnqIntRP). */
typedef struct IntRP {
  struct IntRP *next;
  u32 (*second)(u32);
  u32 (*first)(void);
  u32 pad;
} IntRP;

typedef struct {
  u32 ra, sp, fp, s[8], gp;
} KvJmpBuf;

/* vectors.S */
extern const u32 kv_stub_exception[4], kv_stub_a0[4], kv_stub_b0[4], kv_stub_c0[4];
void kv_exception(void);
void kv_return_from_exception(void);
u32 kv_call_event_handler(u32 handler);
void kv_event_return(void);
u32 kv_syscall(u32 fn, u32 arg);
void kv_halt(void) __attribute__((noreturn));
int kv_setjmp(KvJmpBuf *buf);
void kv_longjmp(KvJmpBuf *buf, int value) __attribute__((noreturn));
int kv_run_program(u32 entry, u32 sp, u32 gp, int argc, char **argv);
void kv_unimpl_a0(void), kv_unimpl_b0(void), kv_unimpl_c0(void);

/* kernel.c */
extern u32 kv_exit_status[2];
void kv_kernel_main(void) __attribute__((noreturn));
u32 kv_unknown_call(u32 vector, u32 fn);
void kv_exception_c(u32 *tcb);
/* A0:40, the default handler of an exception nothing claims: reports it
 * from the current thread's block and halts. */
void kv_unresolved_exception(void);
void kv_tables_init(u32 tcb_count, u32 event_count);
void kv_exit(int code) __attribute__((noreturn));
void kv_stop(const char *why) __attribute__((noreturn));
void kv_flush_cache(void);
u32 kv_deliver_event(u32 cls, u32 event_spec);
u32 kv_open_event(u32 cls, u32 event_spec, u32 mode, u32 handler);
u32 kv_close_event(u32 ev);
u32 kv_wait_event(u32 ev);
u32 kv_test_event(u32 ev);
u32 kv_enable_event(u32 ev);
u32 kv_disable_event(u32 ev);
u32 kv_undeliver_event(u32 cls, u32 event_spec);

/* libc.c */
void kv_tty_out(int c);
int kv_putchar(int c);
int kv_puts(const char *s);
int kv_printf(const char *fmt, ...);
void *kv_memcpy(void *d, const void *s, size_t n);
void *kv_memset(void *d, int c, size_t n);
int kv_memcmp(const void *a, const void *b, size_t n);
size_t kv_strlen(const char *s);
int kv_strcmp(const char *a, const char *b);
int kv_strncmp(const char *a, const char *b, size_t n);
char *kv_strcpy(char *d, const char *s);
int kv_toupper(int c);
/* The A0 table as the image holds it; the kernel copies it to KV_A0_TABLE
 * at start-up and from then on calls through the copy. */
extern void *const kv_a0_table[KV_A0_COUNT];
#define KV_A0_ENTRY(n) (((void *volatile *)KV_A0_TABLE)[n])

/* boot.c */
typedef struct {
  u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  u32 saved[8];
} ExecInfo;
void kv_boot(void) __attribute__((noreturn));
int kv_exec(ExecInfo *info, int argc, char **argv);
int kv_program_range_ok(u32 addr, u32 size);

/* cdrom.c */
int kv_cd_init(void);
u32 kv_cd_remove(void);
int kv_cd_read_sectors(u32 lba, u32 count, void *dst);
int kv_iso_find(const char *path, u32 *lba, u32 *size);
int kv_file_open(const char *name, u32 mode);
int kv_file_read(int fd, void *dst, u32 len);
int kv_file_seek(int fd, u32 offset, u32 whence);
int kv_file_close(int fd);

/* pad.c */
u32 kv_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
u32 kv_start_pad(void);
u32 kv_stop_pad(void);
u32 kv_change_clear_pad(u32 flag);
void kv_pad_vblank(void);
/* One byte over the controller and card port (already selected): the byte
 * received, or -1 when no byte came back or the acknowledge the caller
 * expects (every byte but a reply's last) did not come. */
int kv_sio_exchange(u8 out, int expect_ack);

/* card.c */
u32 kv_init_card(u32 pad_enable);
u32 kv_start_card(void);
u32 kv_stop_card(void);
u32 kv_write_card_sector(u32 port, u32 sector, const u8 *src);
u32 kv_read_card_sector(u32 port, u32 sector, u8 *dst);
u32 kv_allow_new_card(void);
u32 kv_get_card_status(u32 slot);
u32 kv_wait_card_status(u32 slot);
u32 kv_card_info(u32 port);
u32 kv_card_load(u32 port);

#endif
