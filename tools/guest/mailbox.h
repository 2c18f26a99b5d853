/* Result mailbox of guest test programs.
 * A guest program reports to the host test through a fixed block of main RAM:
 *   +0  magic   KVMB_MAGIC once the program has finished
 *   +4  status  0 = passed, anything else = the failing check's number
 *   +8  count   how many result words follow
 *   +12 result words (up to KVMB_MAX_RESULTS)
 * The host side reads it back with kelvantor::test::read_mailbox. */
#ifndef KELVANTOR_GUEST_MAILBOX_H
#define KELVANTOR_GUEST_MAILBOX_H

#define KVMB_ADDRESS 0x80001000u
#define KVMB_MAGIC 0x4B564D42u /* "BMVK" in memory, read as a word */
#define KVMB_MAX_RESULTS 60u

#ifndef __ASSEMBLER__
#ifdef __mips__
typedef struct {
  volatile unsigned int magic;
  volatile unsigned int status;
  volatile unsigned int count;
  volatile unsigned int results[KVMB_MAX_RESULTS];
} kvmb_t;

#define KVMB ((kvmb_t*)KVMB_ADDRESS)

static inline void kvmb_result(unsigned int value) {
  if (KVMB->count < KVMB_MAX_RESULTS) KVMB->results[KVMB->count++] = value;
}

static inline void kvmb_finish(unsigned int status) {
  KVMB->status = status;
  KVMB->magic = KVMB_MAGIC;
}
#endif
#endif
#endif
