/* A small C program shaped like game code, for the translated-module tests:
 * jump-table switches, a sparse switch, a table of function pointers called in
 * a loop, an indirect tail call, a sort through a comparison callback,
 * recursion, and a state machine in main that runs a few hundred thousand
 * instructions before it returns. main's result and its mailbox words are the
 * program's checksums. */
#include "mailbox.h"

typedef unsigned int u32;

static u32 seed = 0x12345678u;
static u32 rnd(void) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

/* Dense: gcc builds a jump table from it. */
__attribute__((noinline)) u32 dense_op(u32 op, u32 a, u32 b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a ^ (b << 3);
    case 3: return (a >> 2) | b;
    case 4: return a * 3u + b;
    case 5: return a & ~b;
    case 6: return (a << 5) - a + b;
    case 7: return a == b ? 11u : 13u;
    case 8: return a + 0x1000u;
    case 9: return (a ^ 0x5A5A5A5Au) + b;
    default: return a;
  }
}

/* Sparse: a compare chain. */
__attribute__((noinline)) u32 sparse_op(u32 key, u32 v) {
  switch (key) {
    case 3: return v + 1;
    case 40: return v * 2u;
    case 512: return v ^ 0xFFu;
    case 7000: return v - 9;
    case 65536: return v >> 1;
    default: return v + key;
  }
}

__attribute__((noinline)) u32 f_add(u32 x) { return x + 7; }
__attribute__((noinline)) u32 f_mul(u32 x) { return x * 5u; }
__attribute__((noinline)) u32 f_rot(u32 x) { return (x << 3) | (x >> 29); }
__attribute__((noinline)) u32 f_neg(u32 x) { return ~x + 3; }

typedef u32 (*unary_fn)(u32);
/* Only reachable through this table: no direct call names them. */
static unary_fn const unary[4] = {f_add, f_mul, f_rot, f_neg};

/* The call in tail position becomes a jump through a register. */
__attribute__((noinline)) u32 tail_apply(u32 i, u32 x) { return unary[i & 3](x ^ i); }

__attribute__((noinline)) u32 apply_all(u32 x) {
  for (u32 i = 0; i < 4; i++) x = unary[i](x) + i;
  return x;
}

static int cmp_up(const void *a, const void *b) {
  u32 x = *(const u32 *)a, y = *(const u32 *)b;
  return x < y ? -1 : x > y;
}

static int cmp_low_byte(const void *a, const void *b) {
  u32 x = *(const u32 *)a & 0xFF, y = *(const u32 *)b & 0xFF;
  return x < y ? -1 : x > y;
}

/* Insertion sort through a comparison callback, qsort style. */
__attribute__((noinline)) void sort_words(u32 *v, u32 n, int (*cmp)(const void *, const void *)) {
  for (u32 i = 1; i < n; i++) {
    u32 key = v[i];
    u32 j = i;
    while (j > 0 && cmp(&v[j - 1], &key) > 0) {
      v[j] = v[j - 1];
      j--;
    }
    v[j] = key;
  }
}

__attribute__((noinline)) u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

u32 words[24];
u32 trace[16];

enum { S_FILL, S_SORT, S_MIX, S_CALLS, S_RECURSE, S_CHECK, S_DONE };

int main(void) {
  u32 state = S_FILL;
  u32 round = 0;
  u32 acc = 0;
  for (;;) {
    switch (state) {
      case S_FILL:
        for (u32 i = 0; i < 24; i++) words[i] = rnd();
        state = S_SORT;
        break;
      case S_SORT:
        sort_words(words, 24, (round & 1) ? cmp_low_byte : cmp_up);
        state = S_MIX;
        break;
      case S_MIX:
        for (u32 i = 0; i < 24; i++) {
          acc = dense_op((words[i] >> 4) % 12u, acc, words[i]);
          acc = sparse_op(words[i] % 5u == 0 ? 40u : (words[i] & 7u) == 1 ? 65536u : words[i] & 3u, acc);
        }
        state = S_CALLS;
        break;
      case S_CALLS:
        for (u32 i = 0; i < 8; i++) acc = tail_apply(words[i] + i, acc) + apply_all(acc);
        state = S_RECURSE;
        break;
      case S_RECURSE:
        acc += fib(6 + (round & 3));
        state = S_CHECK;
        break;
      case S_CHECK:
        trace[round & 15] ^= acc;
        state = ++round < 120 ? S_FILL : S_DONE;
        break;
      default:
        kvmb_result(acc);
        kvmb_result(round);
        return (int)(acc & 0x7FFFFFFF);
    }
  }
}
