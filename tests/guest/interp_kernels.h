/* Differential kernels: built into a guest program and into the host test.
 * Each kernel reports through kvmb_result; the guest's mailbox must equal the
 * host's list. */
#ifndef KELVANTOR_INTERP_KERNELS_H
#define KELVANTOR_INTERP_KERNELS_H

#ifdef __mips__
#include "mailbox.h"
#else
#ifdef __cplusplus
extern "C" {
#endif
void kvmb_result(unsigned int value);
void run_interp_kernels(void);
#ifdef __cplusplus
}
#endif
#endif

#endif
