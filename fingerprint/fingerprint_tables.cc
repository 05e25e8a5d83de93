/*
 * Defines the tables inside the namespace and measures the one declared without a bound.
 */
#include "fingerprint/fingerprint_tables.h"

namespace fingerprint {

#include "fingerprint/fingerprint_tables.inc"

const size_t kHuffmanCodeDigitsSize = sizeof(kHuffmanCodeDigits);

}  // namespace fingerprint
