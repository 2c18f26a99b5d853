/* Open BIOS: the A0, B0 and C0 kernel call tables, indexed by the function
 * number a caller leaves in t1 (the A0 table is copied to low RAM at
 * start-up, where callers and the kernel use it). Numbers this kernel does
 * not provide report themselves once on the TTY and answer 0. */
#include "kernel.h"

/* Functions defined in the other kernel files with their own signatures. */
u32 kv_enq_int_rp(u32, IntRP *);
u32 kv_deq_int_rp(u32, IntRP *);
u32 kv_enqueue_timer_irqs(u32);
u32 kv_change_clear_rcnt(u32, u32);
u32 kv_set_rcnt(u32, u32, u32);
u32 kv_get_rcnt(u32);
u32 kv_start_rcnt(u32);
u32 kv_stop_rcnt(u32);
u32 kv_reset_rcnt(u32);
u32 kv_open_thread(u32, u32, u32);
u32 kv_close_thread(u32);
u32 kv_change_thread(u32);
u32 kv_set_custom_exit(KvJmpBuf *);
u32 kv_set_default_exit(void);
u32 kv_get_last_error(void);
u32 kv_get_b0_table(void);
u32 kv_get_c0_table(void);
void *kv_memmove(void *, const void *, size_t);
void *kv_memchr(const void *, int, size_t);
void kv_bcopy(const void *, void *, size_t);
void kv_bzero(void *, size_t);
int kv_bcmp(const void *, const void *, size_t);
char *kv_strncpy(char *, const char *, size_t);
char *kv_strcat(char *, const char *);
char *kv_strncat(char *, const char *, size_t);
char *kv_strchr(const char *, int);
char *kv_strrchr(const char *, int);
size_t kv_strspn(const char *, const char *);
size_t kv_strcspn(const char *, const char *);
char *kv_strpbrk(const char *, const char *);
char *kv_strstr(const char *, const char *);
char *kv_strtok(char *, const char *);
int kv_tolower(int);
int kv_todigit(int);
u32 kv_strtoul(const char *, char **, int);
s32 kv_strtol(const char *, char **, int);
s32 kv_atoi(const char *);
s32 kv_abs(s32);
int kv_rand(void);
void kv_srand(u32);
void kv_init_heap(void *, u32);
void *kv_malloc(u32);
void kv_free(void *);
void *kv_calloc(u32, u32);
void *kv_realloc(void *, u32);
void kv_qsort(void *, u32, u32, int (*)(const void *, const void *));
void *kv_lsearch(const void *, const void *, u32, u32, int (*)(const void *, const void *));
void *kv_bsearch(const void *, const void *, u32, u32, int (*)(const void *, const void *));

#define F(fn) ((void *)(fn))

void *const kv_a0_table[KV_A0_COUNT] = {
    [0 ... KV_A0_COUNT - 1] = F(kv_unimpl_a0),
    [0x00] = F(kv_file_open),
    [0x01] = F(kv_file_seek),
    [0x02] = F(kv_file_read),
    [0x04] = F(kv_file_close),
    [0x0A] = F(kv_todigit),
    [0x0C] = F(kv_strtoul),
    [0x0D] = F(kv_strtol),
    [0x0E] = F(kv_abs),
    [0x0F] = F(kv_abs),
    [0x10] = F(kv_atoi),
    [0x11] = F(kv_atoi),
    [0x13] = F(kv_setjmp),
    [0x14] = F(kv_longjmp),
    [0x15] = F(kv_strcat),
    [0x16] = F(kv_strncat),
    [0x17] = F(kv_strcmp),
    [0x18] = F(kv_strncmp),
    [0x19] = F(kv_strcpy),
    [0x1A] = F(kv_strncpy),
    [0x1B] = F(kv_strlen),
    [0x1C] = F(kv_strchr),
    [0x1D] = F(kv_strrchr),
    [0x1E] = F(kv_strchr),
    [0x1F] = F(kv_strrchr),
    [0x20] = F(kv_strpbrk),
    [0x21] = F(kv_strspn),
    [0x22] = F(kv_strcspn),
    [0x23] = F(kv_strtok),
    [0x24] = F(kv_strstr),
    [0x25] = F(kv_toupper),
    [0x26] = F(kv_tolower),
    [0x27] = F(kv_bcopy),
    [0x28] = F(kv_bzero),
    [0x29] = F(kv_bcmp),
    [0x2A] = F(kv_memcpy),
    [0x2B] = F(kv_memset),
    [0x2C] = F(kv_memmove),
    [0x2D] = F(kv_memcmp),
    [0x2E] = F(kv_memchr),
    [0x2F] = F(kv_rand),
    [0x30] = F(kv_srand),
    [0x31] = F(kv_qsort),
    [0x33] = F(kv_malloc),
    [0x34] = F(kv_free),
    [0x35] = F(kv_lsearch),
    [0x36] = F(kv_bsearch),
    [0x37] = F(kv_calloc),
    [0x38] = F(kv_realloc),
    [0x39] = F(kv_init_heap),
    [0x3A] = F(kv_exit),
    [0x3C] = F(kv_putchar),
    [0x3E] = F(kv_puts),
    [0x3F] = F(kv_printf),
    [0x43] = F(kv_exec),
    [0x40] = F(kv_unresolved_exception),
    [0x44] = F(kv_flush_cache),
    [0x72] = F(kv_cd_remove),
    [0xAB] = F(kv_card_info),
    [0xAC] = F(kv_card_load),
};

void *const kv_b0_table[0x5E] = {
    [0 ... 0x5D] = F(kv_unimpl_b0),
    [0x02] = F(kv_set_rcnt),
    [0x03] = F(kv_get_rcnt),
    [0x04] = F(kv_start_rcnt),
    [0x05] = F(kv_stop_rcnt),
    [0x06] = F(kv_reset_rcnt),
    [0x07] = F(kv_deliver_event),
    [0x08] = F(kv_open_event),
    [0x09] = F(kv_close_event),
    [0x0A] = F(kv_wait_event),
    [0x0B] = F(kv_test_event),
    [0x0C] = F(kv_enable_event),
    [0x0D] = F(kv_disable_event),
    [0x0E] = F(kv_open_thread),
    [0x0F] = F(kv_close_thread),
    [0x10] = F(kv_change_thread),
    [0x12] = F(kv_init_pad),
    [0x13] = F(kv_start_pad),
    [0x14] = F(kv_stop_pad),
    [0x17] = F(kv_return_from_exception),
    [0x18] = F(kv_set_default_exit),
    [0x19] = F(kv_set_custom_exit),
    [0x20] = F(kv_undeliver_event),
    [0x32] = F(kv_file_open),
    [0x33] = F(kv_file_seek),
    [0x34] = F(kv_file_read),
    [0x36] = F(kv_file_close),
    [0x38] = F(kv_exit),
    [0x3D] = F(kv_putchar),
    [0x3F] = F(kv_puts),
    [0x4A] = F(kv_init_card),
    [0x4B] = F(kv_start_card),
    [0x4C] = F(kv_stop_card),
    [0x4E] = F(kv_write_card_sector),
    [0x4F] = F(kv_read_card_sector),
    [0x50] = F(kv_allow_new_card),
    [0x54] = F(kv_get_last_error),
    [0x55] = F(kv_get_last_error),
    [0x56] = F(kv_get_c0_table),
    [0x57] = F(kv_get_b0_table),
    [0x5B] = F(kv_change_clear_pad),
    [0x5C] = F(kv_get_card_status),
    [0x5D] = F(kv_wait_card_status),
};

void *const kv_c0_table[0x1E] = {
    [0 ... 0x1D] = F(kv_unimpl_c0),
    [0x00] = F(kv_enqueue_timer_irqs),
    [0x02] = F(kv_enq_int_rp),
    [0x03] = F(kv_deq_int_rp),
    [0x0A] = F(kv_change_clear_rcnt),
};
