/* Controller/card port access the way the BIOS pad and card drivers do it:
 * select the port with ACK interrupts on, store a byte, wait for interrupt 7
 * in I_STAT, read the answer, acknowledge I_STAT and the port. */
#ifndef KELVANTOR_GUEST_SIO_PORT_H
#define KELVANTOR_GUEST_SIO_PORT_H

#define SIO_DATA (*(volatile unsigned char*)0x1F801040u)
#define SIO_STAT (*(volatile unsigned int*)0x1F801044u)
#define SIO_MODE (*(volatile unsigned short*)0x1F801048u)
#define SIO_CTRL (*(volatile unsigned short*)0x1F80104Au)
#define SIO_BAUD (*(volatile unsigned short*)0x1F80104Eu)
#define I_STAT (*(volatile unsigned int*)0x1F801070u)
#define I_MASK (*(volatile unsigned int*)0x1F801074u)

#define SIO_IRQ 0x80u
#define SIO_SPIN_LIMIT 4000

static unsigned short sio_ctrl;

static inline void sio_select(int port) {
  SIO_MODE = 0x000D;
  SIO_BAUD = 0x0088;
  I_MASK = SIO_IRQ;
  I_STAT = ~SIO_IRQ;
  sio_ctrl = (unsigned short)(0x1003u | (port ? 0x2000u : 0u));
  SIO_CTRL = sio_ctrl;
}

static inline void sio_deselect(void) {
  SIO_CTRL = 0;
  I_MASK = 0;
}

/* One byte; *acked is 1 when the device answered with interrupt 7. */
static inline unsigned char sio_byte(unsigned char out, int* acked) {
  SIO_DATA = out;
  int spins = 0;
  while (!(I_STAT & SIO_IRQ) && spins < SIO_SPIN_LIMIT) ++spins;
  *acked = (I_STAT & SIO_IRQ) != 0;
  /* The answer is in the receive FIFO once the byte has shifted. */
  while (!(SIO_STAT & 2u) && spins < 2 * SIO_SPIN_LIMIT) ++spins;
  const unsigned char in = SIO_DATA;
  I_STAT = ~SIO_IRQ;
  SIO_CTRL = (unsigned short)(sio_ctrl | 0x0010u);
  return in;
}

#endif
