/* Widescreen cull sites: one small function per interpreter site kind, each
 * returning its instruction's result in v0 (branch functions return 0 when
 * the branch was taken, 1 when it fell through). The host configures the
 * sites at these symbols and compares the results with the margin at 0 and
 * above 0. The two automatic-recognition functions lie more than 512 bytes
 * from everything else, so that each analysis window sees only its own. */
#include "mailbox.h"

typedef unsigned (*fn4)(unsigned, unsigned, unsigned, unsigned);

#define SNIP(name, body)                 \
  ".globl " #name "\n"                   \
  ".type " #name ", @function\n"         \
  ".align 4\n" #name ":\n" body "\n"     \
  ".size " #name ", . - " #name "\n"

#define RET "jr $ra\nnop\n"
/* v0 = 0; branch over "v0 = 1" when taken. The branch is at name + 4. */
#define BR(name, branch) SNIP(name, "li $v0, 0\n" branch ", 1f\nnop\nli $v0, 1\n1:\n" RET)

__asm__(
    ".set noreorder\n"
    ".text\n"
    SNIP(ws_slti_site, "slti $v0, $a0, 320\n" RET)
    SNIP(ws_slti_plain, "slti $v0, $a0, 320\n" RET)
    SNIP(ws_sltiu_screen_x, "sltiu $v0, $a0, 320\n" RET)
    SNIP(ws_slt_scale, "slt $v0, $a0, $a1\n" RET)
    SNIP(ws_sltu_packed, "sltu $v0, $a0, $a1\n" RET)
    SNIP(ws_sltu_band, "sltu $v0, $a0, $a1\n" RET)
    SNIP(ws_sltu_plain, "sltu $v0, $a0, $a1\n" RET)
    SNIP(ws_addiu_bias, "addiu $v0, $a0, 100\n" RET)
    SNIP(ws_addiu_bias_lower, "addiu $v0, $a0, 100\n" RET)
    SNIP(ws_addiu_signed, "addiu $v0, $zero, -320\n" RET)
    SNIP(ws_ori_signed, "ori $v0, $zero, 320\n" RET)
    SNIP(ws_lui_signed, "lui $v0, 0x0140\n" RET)
    SNIP(ws_lui_screen_x, "lui $v0, 0xFFFF\n" RET)
    SNIP(ws_subu_negsub, "subu $v0, $zero, $a0\n" RET)
    SNIP(ws_subu_negsub_rs, "subu $v0, $a1, $a0\n" RET)
    SNIP(ws_addiu_angle, "addiu $v0, $zero, 512\n" RET)
    SNIP(ws_slti_depth, "slti $v0, $a0, -5\n" RET)
    SNIP(ws_sltiu_vxrange, "sltiu $v0, $a0, 320\n" RET)
    SNIP(ws_sltiu_range, "sltiu $v0, $a0, 320\n" RET)
    SNIP(ws_slti_lower, "slti $v0, $a0, 0\n" RET)
    SNIP(ws_slti_zero_screen_x, "slti $v0, $a0, 0\n" RET)
    SNIP(ws_slt_keep, "slt $v0, $a0, $a1\n" RET)
    SNIP(ws_lw_plane_nx, "lw $v0, 0($a0)\nnop\n" RET)
    SNIP(ws_lw_xclip, "lw $v0, 0($a0)\nnop\n" RET)
    SNIP(ws_lh_clip_edge, "lh $v0, 0($a0)\nnop\n" RET)
    SNIP(ws_lhu_clip_edge, "lhu $v0, 0($a0)\nnop\n" RET)
    SNIP(ws_sh_backdrop, "sh $a0, 0($a1)\nlh $v0, 0($a1)\nnop\n" RET)
    SNIP(ws_sxy_fold, "and $t0, $a0, $a1\nand $t0, $t0, $a2\nand $v0, $t0, $a3\nandi $v0, $v0, 0x8000\n" RET)
    BR(ws_bltz_site, "bltz $a0")
    BR(ws_bltz_plain, "bltz $a0")
    BR(ws_bgez_site, "bgez $a0")
    BR(ws_beq_keep, "beq $a0, $a1")
    BR(ws_bne_masked, "bne $a0, $zero")
    BR(ws_bne_masked_stale, "bne $a0, $zero")
    BR(ws_blez_keep, "blez $a0")
    ".space 1100\n"
    SNIP(ws_auto_wh, "slti $v0, $a0, 320\nslti $t0, $a0, 224\n" RET)
    ".space 1100\n"
    SNIP(ws_auto_w_only, "slti $v0, $a0, 320\n" RET)
    ".space 1100\n"
    ".set reorder\n");

unsigned ws_slti_site(unsigned, unsigned, unsigned, unsigned);
unsigned ws_slti_plain(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sltiu_screen_x(unsigned, unsigned, unsigned, unsigned);
unsigned ws_slt_scale(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sltu_packed(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sltu_band(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sltu_plain(unsigned, unsigned, unsigned, unsigned);
unsigned ws_addiu_bias(unsigned, unsigned, unsigned, unsigned);
unsigned ws_addiu_bias_lower(unsigned, unsigned, unsigned, unsigned);
unsigned ws_addiu_signed(unsigned, unsigned, unsigned, unsigned);
unsigned ws_ori_signed(unsigned, unsigned, unsigned, unsigned);
unsigned ws_lui_signed(unsigned, unsigned, unsigned, unsigned);
unsigned ws_lui_screen_x(unsigned, unsigned, unsigned, unsigned);
unsigned ws_subu_negsub(unsigned, unsigned, unsigned, unsigned);
unsigned ws_subu_negsub_rs(unsigned, unsigned, unsigned, unsigned);
unsigned ws_addiu_angle(unsigned, unsigned, unsigned, unsigned);
unsigned ws_slti_depth(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sltiu_vxrange(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sltiu_range(unsigned, unsigned, unsigned, unsigned);
unsigned ws_slti_lower(unsigned, unsigned, unsigned, unsigned);
unsigned ws_slti_zero_screen_x(unsigned, unsigned, unsigned, unsigned);
unsigned ws_slt_keep(unsigned, unsigned, unsigned, unsigned);
unsigned ws_lw_plane_nx(unsigned, unsigned, unsigned, unsigned);
unsigned ws_lw_xclip(unsigned, unsigned, unsigned, unsigned);
unsigned ws_lh_clip_edge(unsigned, unsigned, unsigned, unsigned);
unsigned ws_lhu_clip_edge(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sh_backdrop(unsigned, unsigned, unsigned, unsigned);
unsigned ws_sxy_fold(unsigned, unsigned, unsigned, unsigned);
unsigned ws_bltz_site(unsigned, unsigned, unsigned, unsigned);
unsigned ws_bltz_plain(unsigned, unsigned, unsigned, unsigned);
unsigned ws_bgez_site(unsigned, unsigned, unsigned, unsigned);
unsigned ws_beq_keep(unsigned, unsigned, unsigned, unsigned);
unsigned ws_bne_masked(unsigned, unsigned, unsigned, unsigned);
unsigned ws_bne_masked_stale(unsigned, unsigned, unsigned, unsigned);
unsigned ws_blez_keep(unsigned, unsigned, unsigned, unsigned);
unsigned ws_auto_wh(unsigned, unsigned, unsigned, unsigned);
unsigned ws_auto_w_only(unsigned, unsigned, unsigned, unsigned);

/* Words the load sites read: a plane normal, a clip bound, and the two
 * screen-edge halfwords 0 and 320. */
volatile int ws_plane_word = -1000;
volatile int ws_clip_word = 300;
volatile short ws_edges[2] = {0, 320};
volatile short ws_store_half = 7;

struct Call {
  fn4 fn;
  unsigned a0, a1, a2, a3;
};

int main(void) {
  static const struct Call calls[] = {
      {ws_slti_site, 325, 0, 0, 0},
      {ws_slti_plain, 325, 0, 0, 0},
      {ws_sltiu_screen_x, 0xFFFFFFFBu, 0, 0, 0},
      {ws_slt_scale, 165, 160, 0, 0},
      {ws_sltu_packed, 0xFFF60000u, 0x01400000u, 0, 0},
      {ws_sltu_band, 0xFFFFFFFBu, 320, 0, 0},
      {ws_sltu_plain, 0xFFFFFFFBu, 320, 0, 0},
      {ws_addiu_bias, 1000, 0, 0, 0},
      {ws_addiu_bias_lower, 1000, 0, 0, 0},
      {ws_addiu_signed, 0, 0, 0, 0},
      {ws_ori_signed, 0, 0, 0, 0},
      {ws_lui_signed, 0, 0, 0, 0},
      {ws_lui_screen_x, 0, 0, 0, 0},
      {ws_subu_negsub, 7, 0, 0, 0},
      {ws_subu_negsub_rs, 7, 100, 0, 0},
      {ws_addiu_angle, 0, 0, 0, 0},
      {ws_slti_depth, (unsigned)-6, 0, 0, 0},
      {ws_sltiu_vxrange, 0xFFFBu, 0, 0, 0},
      {ws_sltiu_range, 330, 0, 0, 0},
      {ws_slti_lower, (unsigned)-5, 0, 0, 0},
      {ws_slti_zero_screen_x, 0xFFFB0000u, 0, 0, 0},
      {ws_slt_keep, 1, 2, 0, 0},
      {ws_lw_plane_nx, (unsigned)&ws_plane_word, 0, 0, 0},
      {ws_lw_xclip, (unsigned)&ws_clip_word, 0, 0, 0},
      {ws_lh_clip_edge, (unsigned)&ws_edges[0], 0, 0, 0},
      {ws_lhu_clip_edge, (unsigned)&ws_edges[1], 0, 0, 0},
      {ws_sh_backdrop, 0, (unsigned)&ws_store_half, 0, 0},
      {ws_sxy_fold, 0x8000u, 0xFFFBu, 0xFFFBu, 0xFFFBu},
      {ws_bltz_site, (unsigned)-5, 0, 0, 0},
      {ws_bltz_plain, (unsigned)-5, 0, 0, 0},
      {ws_bgez_site, (unsigned)-5, 0, 0, 0},
      {ws_beq_keep, 3, 3, 0, 0},
      {ws_bne_masked, 1, 0, 0, 0},
      {ws_bne_masked_stale, 1, 0, 0, 0},
      {ws_blez_keep, 0, 0, 0, 0},
      {ws_auto_wh, 325, 0, 0, 0},
      {ws_auto_w_only, 325, 0, 0, 0},
  };
  unsigned i;
  for (i = 0; i < sizeof calls / sizeof calls[0]; ++i)
    kvmb_result(calls[i].fn(calls[i].a0, calls[i].a1, calls[i].a2, calls[i].a3));
  return 0;
}
