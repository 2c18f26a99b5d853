/* The call/return watch's guest program: a caller making 100 calls through
 * a function pointer (JALR) to a callee that answers 2i + 1. The host arms
 * the watch on the caller's range; the mailbox holds the sum, 10000. */
#include "mailbox.h"

typedef unsigned int (*fn_t)(unsigned int);

__attribute__((noinline, used)) unsigned int cr_callee(unsigned int i) { return 2u * i + 1u; }

static fn_t volatile s_target = cr_callee;

__attribute__((noinline, used)) unsigned int cr_caller(void) {
  unsigned int sum = 0;
  for (unsigned int i = 0; i < 100; ++i) sum += s_target(i);
  return sum;
}

int main(void) {
  kvmb_result(cr_caller());
  return 0;
}
