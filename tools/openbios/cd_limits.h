/* Open BIOS: how long the disc boot waits for a drive that is not ready.
 * Plain numbers, shared with the host tests of the slow-drive boot. */
#ifndef KV_OPENBIOS_CD_LIMITS_H
#define KV_OPENBIOS_CD_LIMITS_H

/* Getstat answers that may report the motor off (spinning up, or the lid
 * just closed) or an error after Init before the drive counts as empty.
 * Slower drive models take several times longer to spin a disc up than
 * the quickest: the bound leaves them room. */
#define KV_CD_SPINUP_WAITS 320u
/* Failed seeks or reads tried again before a read gives up. */
#define KV_CD_READ_RETRIES 8u
/* Busy-loop rounds between two polls or tries (a few ms of guest time). A
 * drive that is ready at once never waits. */
#define KV_CD_PAUSE_ROUNDS 20000u

#endif
