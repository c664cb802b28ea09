/*
 * Holds the global state behind the error trap and the two output channels. kelm_raise chooses
 * between a jump and a throw from kelm_catch_depth and the bytes of kelm_env. A jump does not
 * clear the buffer, so whoever arms kelm_env must zero it again to disarm it. The printf functions
 * format through vwrite and hand the text to the writer last installed with kelm_set_writers.
 */
#include "trap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::jmp_buf kelm_env;
int kelm_catch_depth = 0;

namespace {

// A buffer that was never armed is still all zero bytes.
bool env_armed() {
  // The layout of jmp_buf is opaque, so its raw bytes are scanned; one nonzero byte counts as
  // armed.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&kelm_env);
  for (size_t i = 0; i < sizeof kelm_env; ++i)
    if (p[i] != 0) return true;
  return false;
}

#ifdef VEMO_R
// The R build points both channels at the console at load.
void quiet(const char*) {}
kelm_writer out_writer = quiet;
kelm_writer err_writer = quiet;
#else
void to_stdout(const char* s) { std::fputs(s, stdout); }
void to_stderr(const char* s) { std::fputs(s, stderr); }
kelm_writer out_writer = to_stdout;
kelm_writer err_writer = to_stderr;
#endif

void vwrite(kelm_writer w, const char* fmt, va_list ap) {
  char buf[1024];
  // Output is cut at 1023 characters plus the terminator, so longer messages lose their tail.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // The buffer lives on this stack frame, so a writer that needs the text later must copy it.
  w(buf);
}

}  // namespace

void kelm_raise(int code) {
  // The depth is tested first so that an active catcher gets an exception even while an outer
  // caller has the buffer armed.
  if (kelm_catch_depth == 0 && env_armed()) std::longjmp(kelm_env, code);
  throw kelm_error{code};
}

// Returns string literals, which the caller must not free; an unlisted code gets the default text,
// never null.
const char* kelm_message(int code) {
  switch (code) {
    case 2: return "Cholesky factor of a matrix that is not square";
    case 3: return "Cholesky factor: a diagonal term is negative or not a number";
    case 4: return "Cholesky factor: a zero diagonal element with columns to its right";
    case 5: return "cluster count: identifiers are not a single column";
    case 8: return "horizontal concatenation of matrices with different row counts";
    case 9: return "vertical concatenation of matrices with different column counts";
    case 11: return "deleting a column of a matrix with at most one column";
    case 12: return "deleting a row of a matrix with at most one row";
    case 14: return "diagonal of a matrix that is not square";
    case 15: return "diagonal matrix from an argument that is not a vector";
    case 24: return "logarithm of an element that is not positive";
    case 26: return "matrix power other than -1";
    case 28: return "difference of matrices of different shapes";
    case 30: return "product of matrices whose dimensions do not conform";
    case 31: return "block does not fit inside the target matrix";
    case 32: return "sum of matrices of different shapes";
    case 33: return "accumulation of matrices of different shapes";
    case 36: return "row segment outside the matrix";
    case 37: return "sequence whose step points away from its end";
    case 38: return "split: identifiers are not a single column";
    case 39: return "identifier and data row counts differ";
    case 40: return "split: the array of pieces cannot be allocated";
    case 41: return "row indices are not a vector";
    case 42: return "column indices are not a vector";
    case 43: return "row index out of range";
    case 44: return "column index out of range";
    case 45: return "block Toeplitz: the larger dimension is not a multiple of the smaller";
    case 46: return "element-wise map: the second matrix is smaller than the first";
    case 47: return "decomposition of a matrix with more rows than columns";
    default: return "unknown matrix error";
  }
}

void kelm_set_writers(kelm_writer out, kelm_writer err) {
  // A null argument keeps the current writer, so one channel can be redirected without touching
  // the other.
  if (out) out_writer = out;
  if (err) err_writer = err;
}

void kelm_printf_out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vwrite(out_writer, fmt, ap);
  va_end(ap);
}

void kelm_printf_err(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vwrite(err_writer, fmt, ap);
  va_end(ap);
}
