// Precise execution slices and interpreter checkpoints: what the interpreter
// asks of them.
#pragma once

extern "C" {

// Non-zero while an interrupt may be delivered at an interpreted instruction
// boundary of a precise slice.
int precise_irq_deliverable(void);

}  // extern "C"
