/* Memory-card constants of the console's card calls (tools/guest/bios.h)
 * and of the card's file system: the card events, the port status values,
 * and where a save lives on the card. */
#ifndef KELVANTOR_GUEST_CARD_H
#define KELVANTOR_GUEST_CARD_H

/* Event classes: the card hardware and the BIOS's card functions. */
#define CARD_CLASS_HW 0xF0000011u
#define CARD_CLASS_SW 0xF4000001u
/* Event kinds: done, error, timeout (no card), new card. */
#define CARD_EV_DONE 0x0004u
#define CARD_EV_ERROR 0x8000u
#define CARD_EV_TIMEOUT 0x0100u
#define CARD_EV_NEW 0x2000u
/* Event mode: the kernel marks the event; the program tests or waits. */
#define CARD_EV_MODE_MARK 0x2000u

/* get_card_status answers. */
#define CARD_STATUS_READY 0x01u
#define CARD_STATUS_TIMEOUT 0x11u
#define CARD_STATUS_ERROR 0x21u

/* Card layout: 1024 sectors ("frames") of 128 bytes; frame 0 the "MC"
 * header, frames 1..15 the directory of blocks 1..15, each block 64
 * frames (8192 bytes) starting at frame 64 * block. */
#define CARD_PORT(slot) ((slot) << 4)
#define CARD_SECTOR_BYTES 128
#define CARD_SECTORS 1024u
#define CARD_BLOCKS 15
#define CARD_BLOCK_SECTORS 64u
#define CARD_BLOCK_BYTES 8192u
/* Directory frame: state byte (0x51 first block of a save, 0xA0 free),
 * size, next block (0xFFFF none), file name at 10, XOR checksum at 127. */
#define CARD_DIR_IN_USE_FIRST 0x51u
#define CARD_DIR_FREE 0xA0u
#define CARD_DIR_NAME 10
#define CARD_DIR_NAME_MAX 20

#endif
