// Error trap and the core's two output channels.
//
// A failing matrix operation calls kelm_raise(code).  When some catcher is
// active (a host guard, or a function that survives failures and returns the
// empty matrix) it throws kelm_error; otherwise, when a C++ caller has armed
// kelm_env with setjmp, it long-jumps there with the code; otherwise it throws.
#ifndef VEMO_MATRIX_TRAP_H
#define VEMO_MATRIX_TRAP_H

#include <csetjmp>

extern std::jmp_buf kelm_env;  // zero-filled at load

struct kelm_error {
  int code;
};

[[noreturn]] void kelm_raise(int code);

// Words for a code, for messages at the host boundary.
const char* kelm_message(int code);

// Number of active internal catchers; a raise throws while it is non-zero.
extern int kelm_catch_depth;

// Scope that marks an internal catcher as active.
struct kelm_catcher {
  kelm_catcher() { ++kelm_catch_depth; }
  ~kelm_catcher() { --kelm_catch_depth; }
  kelm_catcher(const kelm_catcher&) = delete;
  kelm_catcher& operator=(const kelm_catcher&) = delete;
};

// Output channels: the progress and diagnostic lines go to kelm_out, the
// "Kelm: ..." messages to kelm_err.  They take a finished string; the host
// points them at its console at load.
typedef void (*kelm_writer)(const char*);
void kelm_set_writers(kelm_writer out, kelm_writer err);
void kelm_printf_out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void kelm_printf_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
