// The boundary between the host and the numerical core.
//
// Every extern "C" entry point runs its body through host_run, which catches
// every C++ failure and turns it into a message.  The entry point then calls
// host_fail only after host_run has returned, so that no C++ object is alive
// when the host's error mechanism (a long jump in R) takes over.
//
//   extern "C" int foo_intf(double* x, ...) {
//     char msg[HOST_MSG_LEN];
//     if (!host_run("foo_intf", msg, [&] { ... })) host_fail(msg);
//     return 0;
//   }
#ifndef VEMO_HOST_GUARD_H
#define VEMO_HOST_GUARD_H

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "../matrix/interrupt.h"
#include "../matrix/trap.h"

enum { HOST_MSG_LEN = 512 };

// A failure found by an entry point's own checks (bad codes, clusters that
// disagree); the message is in words and names what is wrong.
struct host_error {
  std::string what;
};

[[noreturn]] void host_raise(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

template <class F>
bool host_run(const char* name, char* msg, F body) {
  msg[0] = '\0';
  kelm_catcher active;
  try {
    body();
    return true;
  } catch (const kelm_error& e) {
    std::snprintf(msg, HOST_MSG_LEN, "%s: matrix error %d: %s", name, e.code, kelm_message(e.code));
  } catch (const kelm_interrupt&) {
    std::snprintf(msg, HOST_MSG_LEN, "%s: interrupted", name);
  } catch (const host_error& e) {
    std::snprintf(msg, HOST_MSG_LEN, "%s: %s", name, e.what.c_str());
  } catch (const std::bad_alloc&) {
    std::snprintf(msg, HOST_MSG_LEN, "%s: out of memory", name);
  } catch (const std::exception& e) {
    std::snprintf(msg, HOST_MSG_LEN, "%s: %s", name, e.what());
  } catch (...) {
    std::snprintf(msg, HOST_MSG_LEN, "%s: unknown failure", name);
  }
  return false;
}

// Reports a failure to the host.  In R it raises an R error and does not
// return; standalone it records the message (host_last_error) and returns.
typedef void (*host_reporter)(const char*);
void host_set_reporter(host_reporter r);
void host_fail(const char* msg);
const char* host_last_error();
void host_clear_error();

#endif
