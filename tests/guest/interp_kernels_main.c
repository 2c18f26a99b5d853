/* Guest side of the differential kernels. */
#include "interp_kernels.h"

void run_interp_kernels(void);

int main(void) {
  run_interp_kernels();
  return 0;
}
