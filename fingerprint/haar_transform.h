#ifndef FINGERPRINT_HAAR_TRANSFORM_H_
#define FINGERPRINT_HAAR_TRANSFORM_H_

namespace fingerprint {

// The normalised Haar decomposition used on each frame's band energies and
// on each image column: with h = n, while h >= 2 the first h/2 pairs become
// sums (at 0 .. h/2 - 1) and differences (at h/2 .. 2 (h/2) - 1), scaled by
// 1 / (sqrt(n) sqrt(2)) in the first step and 1 / sqrt(2) later; h halves.
// In place on `values`; `scratch` holds at least n doubles. A length of 1
// or less is left unchanged.
void HaarDecompose(double* values, int n, double* scratch);

// The same decomposition down each column of `rows` x `columns` values
// stored row after row, with the same operations per column (the rows are
// walked in step, so the work runs along rows). `scratch` holds at least
// rows x columns doubles.
void HaarDecomposeColumns(double* values, int rows, int columns, double* scratch);

}  // namespace fingerprint

#endif  // FINGERPRINT_HAAR_TRANSFORM_H_
