/* A long straight-line block for the precise-slice tests: 400 register
 * additions, then the return. Compiled code runs it as one block. */
void slice_long_block(void);

__asm__(".text\n"
        ".globl slice_long_block\n"
        ".type slice_long_block, @function\n"
        ".set noreorder\n"
        "slice_long_block:\n"
        ".rept 400\n"
        "addiu $t0, $t0, 1\n"
        ".endr\n"
        "jr $ra\n"
        "nop\n"
        ".set reorder\n"
        ".size slice_long_block, .-slice_long_block\n");

int main(void) {
  slice_long_block();
  return 0;
}
