/*
 * Carries a failure in two stages: host_raise formats it and throws it to the guard around the
 * entry point, and host_fail, called after unwinding, stores the text before the reporter runs,
 * because that call may not return.
 */
#include "guard.h"

#include <cstdarg>
#include <cstring>

namespace {
char last_error[HOST_MSG_LEN];
host_reporter reporter = nullptr;
}  // namespace

void host_raise(const char* fmt, ...) {
  char buf[HOST_MSG_LEN];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  throw host_error{buf};
}

void host_set_reporter(host_reporter r) { reporter = r; }

void host_fail(const char* msg) {
  std::snprintf(last_error, sizeof last_error, "%s", msg);
  if (reporter) reporter(msg);
}

const char* host_last_error() { return last_error; }
void host_clear_error() { last_error[0] = '\0'; }
