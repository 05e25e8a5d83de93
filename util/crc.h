// Table-driven cyclic redundancy checks of any degree from 8 to 128.
//
//   const CRC* crc = CRC::GetDefault(32, 0);   // shared, never deleted
//   uint64_t lo, hi;
//   crc->InitialValue(&lo, &hi);
//   crc->Extend(&lo, &hi, data, size);         // as often as there are pieces
//   crc->Scramble(&lo, &hi);                   // for a checksum that is stored
//   uint32_t checksum = static_cast<uint32_t>(lo);
//
// A value is a pair of 64-bit words (lo, hi); degrees up to 64 use lo alone
// and always answer hi = 0. Arithmetic is reflected (least significant bit
// first): a value of degree n holds the coefficient of x^0 in bit n - 1 and
// that of x^(n-1) in bit 0. The start value is the polynomial itself and there
// is no final inversion.
//
// A CRC object is read-only once made: any number of threads may use one at a
// time; each caller keeps its own running value.

#ifndef UTIL_CRC_H_
#define UTIL_CRC_H_

#include <cstddef>
#include <cstdint>
#include <memory>

class CRC {
 public:
  virtual ~CRC();

  CRC(const CRC&) = delete;
  CRC& operator=(const CRC&) = delete;

  // The shared object of `degree` (8..128) over the system's default
  // polynomial of that degree, created on first use and kept for the life
  // of the process. A degree outside 8..128 ends the process.
  static const CRC* GetDefault(int degree, int roll_length);

  // A new CRC over the polynomial (poly_lo, poly_hi) of `degree`, reflected as
  // above with x^degree implicit. A degree outside 8..128, a zero polynomial,
  // a polynomial with bits above its degree or a negative roll length ends
  // the process.
  static std::unique_ptr<CRC> Create(uint64_t poly_lo, uint64_t poly_hi,
                                     int degree, int roll_length);

  // The CRC of no bytes: the polynomial.
  virtual void InitialValue(uint64_t* lo, uint64_t* hi) const = 0;
  // Extends (lo, hi) over `length` bytes. Extending over a buffer in pieces
  // gives what one call over the whole gives.
  virtual void Extend(uint64_t* lo, uint64_t* hi, const void* bytes,
                      size_t length) const = 0;
  // Extends (lo, hi) over `count` zero bytes, in time independent of count
  // beyond its lowest byte.
  virtual void ExtendByZeroes(uint64_t* lo, uint64_t* hi,
                              uint64_t count) const = 0;
  // The masking that every stored checksum carries, and its inverse. Fixed
  // for all objects of one degree: stored files depend on it.
  virtual void Scramble(uint64_t* lo, uint64_t* hi) const = 0;
  virtual void Unscramble(uint64_t* lo, uint64_t* hi) const = 0;
  // For (lo, hi), the CRC from the initial value of a window of exactly
  // roll_length bytes that starts with `outgoing`: the CRC of the window moved
  // on by one byte, `incoming` appended.
  virtual void Roll(uint64_t* lo, uint64_t* hi, uint8_t outgoing,
                    uint8_t incoming) const = 0;

 protected:
  CRC() = default;
  // Builds every table; called once, by Create, before the object is used.
  virtual void InitTables() = 0;
};

#endif  // UTIL_CRC_H_
