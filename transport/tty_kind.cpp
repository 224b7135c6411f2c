// tty:DEVICE, a serial device through termios.
//
// The UART's settings reach the device: the speed from the divisor
// (115200 / divisor: through its termios constant where there is one, else
// set exactly with termios2, and only if the kernel refuses that the
// nearest speed termios knows), data bits, stop bits
// and parity from LCR (stick parity through CMSPAR), DTR and RTS from MCR,
// break from LCR bit 6. The modem inputs are the device's own lines. A
// device without modem lines (a pty) has DCD on while it is open. The
// kernel paces output at the device's speed.
//
// The device is opened with CLOCAL, so the door does not hang up on its
// own when DCD falls; DCD is read each time the UART looks at the modem
// inputs. At the end the settings found are put back, except that the line
// is not hung up on close (HUPCL off): the caller stays on line for the BBS,
// as the door leaves DTR raised.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pc/uart_registers.h"
#include "transport/descriptors.h"
#include "transport/kinds.h"
#include "transport/tty_exact_speed.h"
#include "transport/tty_settings.h"

namespace upleech {

namespace {

using namespace uart_reg;

struct SpeedEntry {
  long baud;
  speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},     {150, B150},
    {200, B200},   {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400}, {4800, B4800}, {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};


void MakeRaw(termios* settings) {
  cfmakeraw(settings);
  settings->c_cflag |= CLOCAL | CREAD;
  settings->c_cflag &= ~HUPCL;
  settings->c_cc[VMIN] = 1;
  settings->c_cc[VTIME] = 0;
}

bool OpenDevice(const std::string& path, int* fd, std::string* error) {
  *fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) {
    int why = errno;
    *error = "cannot open " + path + ": " +
             (why == EBUSY ? std::string("the device is in use") : ErrorText(why));
    return false;
  }
  if (!isatty(*fd)) {
    *error = path + " is not a terminal device";
    return false;
  }
  if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    *error = "cannot use " + path + ": the device is in use by another program";
    return false;
  }
  return true;
}

bool OpenTty(Transport* transport, const std::string& path, std::string* error) {
  int fd = -1;
  bool opened = OpenDevice(path, &fd, error);
  if (fd >= 0) UseDescriptors(transport, fd, fd, true);
  if (!opened) return false;
  termios settings = {};
  if (tcgetattr(fd, &settings) != 0) {
    *error = "cannot read the settings of " + path + ": " + ErrorText(errno);
    return false;
  }
  transport->tty.saved = settings;
  transport->tty.saved_valid = true;
  MakeRaw(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    *error = "cannot set up " + path + ": " + ErrorText(errno);
    return false;
  }
  int lines = 0;
  transport->tty.has_modem_lines = ioctl(fd, TIOCMGET, &lines) == 0;
  StartConnection(transport);
  return true;
}

uint8_t TtyModemInputs(const Transport* transport) {
  if (!transport->connected) return kMsrCts | kMsrDsr;
  if (!transport->tty.has_modem_lines) return kMsrCts | kMsrDsr | kMsrDcd;
  int lines = 0;
  if (ioctl(transport->read_fd, TIOCMGET, &lines) != 0) return kMsrCts | kMsrDsr;
  return ((lines & TIOCM_CTS) != 0 ? kMsrCts : 0) | ((lines & TIOCM_DSR) != 0 ? kMsrDsr : 0) |
         ((lines & TIOCM_RNG) != 0 ? kMsrRi : 0) | ((lines & TIOCM_CAR) != 0 ? kMsrDcd : 0);
}

void TtyLineSettings(Transport* transport, uint16_t divisor, uint8_t lcr) {
  termios settings = {};
  if (transport->read_fd < 0 || tcgetattr(transport->read_fd, &settings) != 0) return;
  speed_t speed = B0;
  bool has_constant = ExactTermiosSpeed(divisor, &speed);
  if (has_constant) {
    // An exact speed set before left its mark in the input-speed bits;
    // cleared, the input speed follows the output speed again.
    settings.c_cflag &= ~CIBAUD;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
  }
  settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  settings.c_cflag |= TermiosFraming(lcr);
  settings.c_iflag &= ~(INPCK | ISTRIP);
  tcsetattr(transport->read_fd, TCSANOW, &settings);
  if (has_constant) return;
  if (SetExactSpeed(transport->read_fd, static_cast<unsigned long>(UartBaud(divisor)))) return;
  speed = NearestTermiosSpeed(divisor);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  tcsetattr(transport->read_fd, TCSANOW, &settings);
}

void SetLine(int fd, int line, bool on) {
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

void TtyModemControl(Transport* transport, uint8_t mcr) {
  if (!transport->tty.has_modem_lines || transport->read_fd < 0) return;
  SetLine(transport->read_fd, TIOCM_DTR, (mcr & kMcrDtr) != 0);
  SetLine(transport->read_fd, TIOCM_RTS, (mcr & kMcrRts) != 0);
}

void TtySetBreak(Transport* transport, bool on) {
  if (transport->read_fd >= 0) ioctl(transport->read_fd, on ? TIOCSBRK : TIOCCBRK);
}

void CloseTty(Transport* transport) {
  if (transport->read_fd < 0 || !transport->tty.saved_valid) return;
  termios settings = transport->tty.saved;
  settings.c_cflag &= ~HUPCL;
  tcsetattr(transport->read_fd, TCSANOW, &settings);
}

}  // namespace

long UartBaud(uint16_t divisor) { return long{kClockHz} / (divisor == 0 ? 1 : divisor); }

bool ExactTermiosSpeed(uint16_t divisor, speed_t* speed) {
  long baud = UartBaud(divisor);
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.baud == baud) {
      *speed = entry.code;
      return true;
    }
  }
  return false;
}

speed_t NearestTermiosSpeed(uint16_t divisor) {
  long baud = UartBaud(divisor);
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& entry : kSpeeds) {
    if (std::labs(entry.baud - baud) <= std::labs(best->baud - baud)) best = &entry;
  }
  return best->code;
}

tcflag_t TermiosFraming(uint8_t lcr) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tcflag_t flags = kSizes[lcr & kLcrWordLength];
  if ((lcr & kLcrTwoStopBits) != 0) flags |= CSTOPB;
  if ((lcr & kLcrParity) != 0) {
    flags |= PARENB;
    if ((lcr & kLcrEvenParity) == 0) flags |= PARODD;
    if ((lcr & kLcrStickParity) != 0) flags |= CMSPAR;
  }
  return flags;
}

const TransportKind kTtyKind = {
    "tty",           "DEVICE",        false,       OpenTty,   TtyModemInputs,
    TtyLineSettings, TtyModemControl, TtySetBreak, CloseTty,
};

}  // namespace upleech
