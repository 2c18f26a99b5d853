/* Open BIOS kernel: TTY output, printf and the memory and string functions
 * of the A0 table. */
#include "kernel.h"

/* The one character output of the kernel. Every TTY path ends here, so a
 * runtime that watches this function's entry sees all kernel output; on the
 * console the byte goes to the expansion-2 serial port. */
__attribute__((noinline, used)) void kv_tty_out(int c) {
  REG8(0x1F802023u) = (u8)c;
  __asm__ volatile("" ::: "memory");
}

int kv_putchar(int c) {
  kv_tty_out(c & 0xFF);
  return c & 0xFF;
}

int kv_puts(const char *s) {
  if (!s) s = "<NULL>";
  while (*s) kv_tty_out(*s++);
  return 1;
}

/* --- printf ----------------------------------------------------------------- */

static void out_padded(const char *s, int len, int width, int left, char pad) {
  if (!left)
    for (int i = len; i < width; i++) kv_tty_out(pad);
  for (int i = 0; i < len; i++) kv_tty_out(s[i]);
  if (left)
    for (int i = len; i < width; i++) kv_tty_out(' ');
}

int kv_printf(const char *fmt, ...) {
  __builtin_va_list ap;
  __builtin_va_start(ap, fmt);
  int count = 0;
  if (!fmt) fmt = "<NULL>";
  for (const char *p = fmt; *p; p++) {
    if (*p != '%') {
      kv_tty_out(*p);
      count++;
      continue;
    }
    p++;
    int left = 0, width = 0, prec = -1;
    char pad = ' ';
    for (;; p++) {
      if (*p == '-') left = 1;
      else if (*p == '0') pad = '0';
      else if (*p == '+' || *p == ' ' || *p == '#') continue;
      else break;
    }
    if (*p == '*') {
      width = __builtin_va_arg(ap, int);
      p++;
    } else {
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      p++;
      prec = 0;
      if (*p == '*') {
        prec = __builtin_va_arg(ap, int);
        p++;
      } else {
        while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
      }
    }
    while (*p == 'l' || *p == 'h') p++;
    char buf[16];
    int len = 0;
    const char c = *p;
    if (c == 0) break;
    if (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'p' || c == 'o') {
      u32 v = __builtin_va_arg(ap, u32);
      int neg = 0;
      if ((c == 'd' || c == 'i') && (s32)v < 0) {
        neg = 1;
        v = 0u - v;
      }
      const u32 base = (c == 'x' || c == 'X' || c == 'p') ? 16u : c == 'o' ? 8u : 10u;
      const char *digits = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      char tmp[12];
      int n = 0;
      do {
        tmp[n++] = digits[v % base];
        v /= base;
      } while (v);
      if (neg) buf[len++] = '-';
      if (neg && pad == '0' && width > 0) {
        kv_tty_out('-');
        count++;
        len = 0;
        width--;
      }
      while (n) buf[len++] = tmp[--n];
      out_padded(buf, len, width, left, left ? ' ' : pad);
      count += len > width ? len : width;
    } else if (c == 'c') {
      buf[0] = (char)__builtin_va_arg(ap, int);
      out_padded(buf, 1, width, left, ' ');
      count += width > 1 ? width : 1;
    } else if (c == 's') {
      const char *s = __builtin_va_arg(ap, const char *);
      if (!s) s = "<NULL>";
      int n = 0;
      while (s[n] && (prec < 0 || n < prec)) n++;
      out_padded(s, n, width, left, ' ');
      count += n > width ? n : width;
    } else {
      kv_tty_out(c);
      count++;
    }
  }
  __builtin_va_end(ap);
  return count;
}

/* --- Memory ---------------------------------------------------------------- */

void *kv_memcpy(void *d, const void *s, size_t n) {
  u8 *dp = d;
  const u8 *sp = s;
  if (!d || !s) return NULL;
  while (n--) *dp++ = *sp++;
  return d;
}

void *kv_memset(void *d, int c, size_t n) {
  u8 *dp = d;
  if (!d) return NULL;
  while (n--) *dp++ = (u8)c;
  return d;
}

void *kv_memmove(void *d, const void *s, size_t n) {
  u8 *dp = d;
  const u8 *sp = s;
  if (!d || !s) return NULL;
  if (dp < sp) {
    while (n--) *dp++ = *sp++;
  } else {
    while (n--) dp[n] = sp[n];
  }
  return d;
}

int kv_memcmp(const void *a, const void *b, size_t n) {
  const u8 *x = a, *y = b;
  for (; n; n--, x++, y++)
    if (*x != *y) return *x - *y;
  return 0;
}

void *kv_memchr(const void *s, int c, size_t n) {
  const u8 *p = s;
  if (!p) return NULL;
  for (; n; n--, p++)
    if (*p == (u8)c) return (void *)p;
  return NULL;
}

void kv_bcopy(const void *s, void *d, size_t n) { kv_memmove(d, s, n); }
void kv_bzero(void *d, size_t n) { kv_memset(d, 0, n); }
int kv_bcmp(const void *a, const void *b, size_t n) { return kv_memcmp(a, b, n); }

/* --- Strings ----------------------------------------------------------------- */

size_t kv_strlen(const char *s) {
  size_t n = 0;
  if (!s) return 0;
  while (s[n]) n++;
  return n;
}

int kv_strcmp(const char *a, const char *b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  while (*a && *a == *b) a++, b++;
  return (u8)*a - (u8)*b;
}

int kv_strncmp(const char *a, const char *b, size_t n) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (; n; n--, a++, b++) {
    if (*a != *b) return (u8)*a - (u8)*b;
    if (!*a) return 0;
  }
  return 0;
}

char *kv_strcpy(char *d, const char *s) {
  char *r = d;
  if (!d || !s) return NULL;
  while ((*d++ = *s++)) {
  }
  return r;
}

char *kv_strncpy(char *d, const char *s, size_t n) {
  char *r = d;
  if (!d || !s) return NULL;
  for (; n && *s; n--) *d++ = *s++;
  for (; n; n--) *d++ = 0;
  return r;
}

char *kv_strcat(char *d, const char *s) {
  if (!d || !s) return NULL;
  kv_strcpy(d + kv_strlen(d), s);
  return d;
}

char *kv_strncat(char *d, const char *s, size_t n) {
  if (!d || !s) return NULL;
  char *p = d + kv_strlen(d);
  for (; n && *s; n--) *p++ = *s++;
  *p = 0;
  return d;
}

char *kv_strchr(const char *s, int c) {
  if (!s) return NULL;
  for (;; s++) {
    if (*s == (char)c) return (char *)s;
    if (!*s) return NULL;
  }
}

char *kv_strrchr(const char *s, int c) {
  const char *r = NULL;
  if (!s) return NULL;
  for (;; s++) {
    if (*s == (char)c) r = s;
    if (!*s) return (char *)r;
  }
}

size_t kv_strspn(const char *s, const char *set) {
  size_t n = 0;
  if (!s || !set) return 0;
  while (s[n] && kv_strchr(set, s[n])) n++;
  return n;
}

size_t kv_strcspn(const char *s, const char *set) {
  size_t n = 0;
  if (!s || !set) return 0;
  while (s[n] && !kv_strchr(set, s[n])) n++;
  return n;
}

char *kv_strpbrk(const char *s, const char *set) {
  if (!s || !set) return NULL;
  s += kv_strcspn(s, set);
  return *s ? (char *)s : NULL;
}

char *kv_strstr(const char *h, const char *n) {
  if (!h || !n) return NULL;
  const size_t len = kv_strlen(n);
  for (; *h; h++)
    if (kv_strncmp(h, n, len) == 0) return (char *)h;
  return len == 0 ? (char *)h : NULL;
}

static char *s_strtok_next;
char *kv_strtok(char *s, const char *set) {
  if (!s) s = s_strtok_next;
  if (!s || !set) return NULL;
  s += kv_strspn(s, set);
  if (!*s) {
    s_strtok_next = NULL;
    return NULL;
  }
  char *end = s + kv_strcspn(s, set);
  if (*end) {
    *end = 0;
    s_strtok_next = end + 1;
  } else {
    s_strtok_next = NULL;
  }
  return s;
}

int kv_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int kv_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int kv_todigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = kv_toupper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 9999999;
}

u32 kv_strtoul(const char *s, char **end, int base) {
  u32 v = 0;
  if (!s) return 0;
  while (*s == ' ' || *s == '\t') s++;
  if (base == 0) {
    base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
    else if (s[0] == '0') base = 8;
  } else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
  }
  for (;; s++) {
    const int d = kv_todigit(*s);
    if (d >= base) break;
    v = v * (u32)base + (u32)d;
  }
  if (end) *end = (char *)s;
  return v;
}

s32 kv_strtol(const char *s, char **end, int base) {
  if (!s) return 0;
  while (*s == ' ' || *s == '\t') s++;
  int neg = 0;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  const u32 v = kv_strtoul(s, end, base);
  return neg ? -(s32)v : (s32)v;
}

s32 kv_atoi(const char *s) { return kv_strtol(s, NULL, 10); }
s32 kv_abs(s32 v) { return v < 0 ? -v : v; }

static u32 s_rand_seed;
int kv_rand(void) {
  s_rand_seed = s_rand_seed * 0x41C64E6Du + 0x3039u;
  return (int)((s_rand_seed >> 16) & 0x7FFFu);
}
void kv_srand(u32 seed) { s_rand_seed = seed; }

/* --- Sorting and searching ------------------------------------------------ */

typedef int (*KvCompare)(const void *, const void *);

/* An array of count elements of width bytes the program may hand the
 * kernel: inside usable RAM, its size not overflowing. */
static int array_ok(const void *base, u32 count, u32 width) {
  return base && width <= 0xFFFFFFFFu / count && kv_program_range_ok((u32)base, count * width);
}

static void swap_bytes(u8 *a, u8 *b, u32 width) {
  for (u32 i = 0; i < width; i++) {
    const u8 t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

/* Moves the element at root down the heap of count elements. */
static void sift_down(u8 *base, u32 root, u32 count, u32 width, KvCompare cmp) {
  for (;;) {
    u32 child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && cmp(base + child * width, base + (child + 1) * width) < 0) child++;
    if (cmp(base + root * width, base + child * width) >= 0) return;
    swap_bytes(base + root * width, base + child * width, width);
    root = child;
  }
}

/* A0:31. Heap sort in place: no recursion and no memory of its own, for any
 * element width; the program's comparator gets two element addresses. */
void kv_qsort(void *base, u32 count, u32 width, KvCompare cmp) {
  if (count < 2 || width == 0 || !cmp || !array_ok(base, count, width)) return;
  u8 *b = base;
  for (u32 i = count / 2; i-- > 0;) sift_down(b, i, count, width, cmp);
  for (u32 end = count - 1; end > 0; end--) {
    swap_bytes(b, b + end * width, width);
    sift_down(b, 0, end, width, cmp);
  }
}

/* A0:35. The first element the comparator calls equal to the key (it gets
 * the key, then the element), or 0. */
void *kv_lsearch(const void *key, const void *base, u32 count, u32 width, KvCompare cmp) {
  if (count == 0 || width == 0 || !cmp || !array_ok(base, count, width)) return NULL;
  const u8 *b = base;
  for (u32 i = 0; i < count; i++)
    if (cmp(key, b + i * width) == 0) return (void *)(b + i * width);
  return NULL;
}

/* A0:36. Binary search of an array sorted by the comparator, or 0. */
void *kv_bsearch(const void *key, const void *base, u32 count, u32 width, KvCompare cmp) {
  if (count == 0 || width == 0 || !cmp || !array_ok(base, count, width)) return NULL;
  const u8 *b = base;
  u32 lo = 0, hi = count;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    const int c = cmp(key, b + mid * width);
    if (c == 0) return (void *)(b + mid * width);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return NULL;
}

/* --- Heap: first fit over one region given by InitHeap ------------------------ */

typedef struct {
  u32 size; /* bytes after this header */
  u32 used;
} HeapBlock;

static HeapBlock *s_heap;
static u32 s_heap_end;

void kv_init_heap(void *base, u32 size) {
  const u32 start = ((u32)base + 7u) & ~7u;
  if (!base || size < (start - (u32)base) + 2 * sizeof(HeapBlock)) {
    s_heap = NULL;
    return;
  }
  s_heap = (HeapBlock *)start;
  s_heap_end = ((u32)base + size) & ~7u;
  s_heap->size = s_heap_end - start - sizeof(HeapBlock);
  s_heap->used = 0;
}

void *kv_malloc(u32 size) {
  if (!s_heap || size == 0 || size > 0x800000u) return NULL;
  size = (size + 7u) & ~7u;
  for (HeapBlock *b = s_heap; (u32)b < s_heap_end; b = (HeapBlock *)((u32)(b + 1) + b->size)) {
    if (b->used) continue;
    /* Merge free neighbours first. */
    for (;;) {
      HeapBlock *n = (HeapBlock *)((u32)(b + 1) + b->size);
      if ((u32)n >= s_heap_end || n->used) break;
      b->size += sizeof(HeapBlock) + n->size;
    }
    if (b->size < size) continue;
    if (b->size >= size + sizeof(HeapBlock) + 8) {
      HeapBlock *rest = (HeapBlock *)((u32)(b + 1) + size);
      rest->size = b->size - size - sizeof(HeapBlock);
      rest->used = 0;
      b->size = size;
    }
    b->used = 1;
    return b + 1;
  }
  return NULL;
}

void kv_free(void *p) {
  if (!p || !s_heap || (u32)p <= (u32)s_heap || (u32)p >= s_heap_end) return;
  ((HeapBlock *)p - 1)->used = 0;
}

void *kv_calloc(u32 count, u32 size) {
  if (size && count > 0x800000u / size) return NULL;
  void *p = kv_malloc(count * size);
  if (p) kv_memset(p, 0, count * size);
  return p;
}

void *kv_realloc(void *old, u32 size) {
  if (!old) return kv_malloc(size);
  if (size == 0) {
    kv_free(old);
    return NULL;
  }
  void *p = kv_malloc(size);
  if (!p) return NULL;
  const u32 have = ((HeapBlock *)old - 1)->size;
  kv_memcpy(p, old, have < size ? have : size);
  kv_free(old);
  return p;
}
