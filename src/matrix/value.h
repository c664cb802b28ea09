// The matrix value type, its construction and the host conversions.
#ifndef VEMO_MATRIX_VALUE_H
#define VEMO_MATRIX_VALUE_H

class matrix {
 public:
  int rows;
  int cols;
  double* data;  // rows*cols doubles, row-major; element (i, j) at i*cols + j

  matrix() : rows(0), cols(0), data(nullptr) {}
  matrix(const matrix& m);
  matrix(matrix&& m) noexcept;  // steals the block; m becomes empty
  ~matrix();
  // Assignment takes its source by value: lvalues are copied, temporaries
  // moved, and the block is then taken over.  Yields no value.
  void operator=(matrix m);

  matrix submat(const matrix& r, const matrix& c) const;
  matrix submat(int, const matrix& c) const;
  matrix submat(const matrix& r, int) const;

  // element access, unchecked
  double& operator()(int i, int j) { return data[i * cols + j]; }
  double operator()(int i, int j) const { return data[i * cols + j]; }
};

matrix newmat(int r, int c);
matrix mat11(double x);
matrix mat11(int x);
matrix ident(int n);
matrix make_row(double);
matrix make_row(double, double);
matrix make_row(double, double, double);
matrix make_row(double, double, double, double);
matrix make_row(double, double, double, double, double);
matrix make_row(double, double, double, double, double, double);
matrix make_row(double, double, double, double, double, double, double);
matrix make_row(double, double, double, double, double, double, double, double);
// Eight to a line, so that the count reads off.
// clang-format off
matrix make_row(double, double, double, double, double, double, double, double,
                double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double, double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double, double, double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double, double, double, double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double, double, double, double, double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double, double, double, double, double, double);
matrix make_row(double, double, double, double, double, double, double, double,
                double, double, double, double, double, double, double, double);
// clang-format on

void kill(matrix& m);
int length(const matrix& m);
int is_square(const matrix& m);
double qrecip(double x);

// host arrays are column-major: element (i, j) at x[i + j*nrow]
matrix from_S(const double* x, int nrow, int ncol);
void to_S(const matrix& m, double* out);

#endif
