/*
 * Modem lines for pseudo-terminals, for running Windows serial code under wine
 * against a socat pty pair.
 *
 * Linux pseudo-terminals have no modem lines: TIOCMGET, TIOCMSET, TIOCMBIS
 * and TIOCMBIC fail with ENOTTY there. Wine reads the lines with TIOCMGET
 * while a WaitCommEvent is pending and cancels the wait when that fails, and
 * GetCommModemStatus and EscapeCommFunction fail with ERROR_NOT_SUPPORTED.
 *
 * Preloaded into wine, this library answers those four requests on pty
 * devices (Unix98 slaves, majors 136-143, and /dev/ptmx masters, 5:2) when
 * the kernel refuses them: every pty descriptor gets a line state of its own,
 * starting with DTR, RTS, CTS, DSR and CD on; TIOCMSET/BIS/BIC change only
 * DTR and RTS. Every other request, and every other device, goes to the real
 * ioctl untouched.
 *
 *   cc -shared -fPIC -O2 -o build-windows/tiocmget_shim.so tests/windows/tiocmget_shim.c -ldl
 *   LD_PRELOAD=$PWD/build-windows/tiocmget_shim.so wine prog.exe
 *
 * TIOCMGET_SHIM_LOG=1 in the environment prints each answered request to
 * standard error.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

#define MAX_TRACKED_FD 4096
#define DEFAULT_LINES (TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR)

struct line_state {
  dev_t device; /* 0: no state yet */
  int lines;
};

static struct line_state states[MAX_TRACKED_FD];
static pthread_mutex_t states_lock = PTHREAD_MUTEX_INITIALIZER;

static ioctl_fn real_ioctl(void) {
  static ioctl_fn real;
  if (real == NULL) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  return real;
}

/* The device number of fd when it is a pseudo-terminal, else 0. */
static dev_t pty_device(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  const unsigned int maj = major(st.st_rdev), min = minor(st.st_rdev);
  if ((maj >= 136 && maj <= 143) || (maj == 5 && min == 2)) return st.st_rdev;
  return 0;
}

static int is_modem_request(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

static int answer(int fd, dev_t device, unsigned long request, int* arg) {
  if (arg == NULL || fd < 0 || fd >= MAX_TRACKED_FD) {
    errno = EINVAL;
    return -1;
  }
  pthread_mutex_lock(&states_lock);
  struct line_state* s = &states[fd];
  if (s->device != device) {
    /* A new pty behind this descriptor (or the first request): fresh lines. */
    s->device = device;
    s->lines = DEFAULT_LINES;
  }
  const int settable = TIOCM_DTR | TIOCM_RTS;
  switch (request) {
    case TIOCMGET:
      *arg = s->lines;
      break;
    case TIOCMSET:
      s->lines = (s->lines & ~settable) | (*arg & settable);
      break;
    case TIOCMBIS:
      s->lines |= *arg & settable;
      break;
    case TIOCMBIC:
      s->lines &= ~(*arg & settable);
      break;
  }
  const int lines = s->lines;
  pthread_mutex_unlock(&states_lock);
  if (getenv("TIOCMGET_SHIM_LOG") != NULL) {
    fprintf(stderr, "tiocmget_shim: fd %d request 0x%lx -> lines 0x%x\n", fd, request, lines);
  }
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);

  ioctl_fn real = real_ioctl();
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  const int saved = errno;
  const int rc = real(fd, request, arg);
  const int error = errno;
  if (rc == 0 || !is_modem_request(request) || (error != ENOTTY && error != EINVAL)) return rc;
  const dev_t device = pty_device(fd);
  if (device == 0) {
    errno = error; /* fstat may have changed it */
    return rc;
  }
  errno = saved;
  return answer(fd, device, request, (int*)arg);
}
