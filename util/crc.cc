/*
 * Makes CRC objects and keeps the shared ones. Create validates its arguments, picks the narrowest
 * of three value widths that holds the degree, and builds the tables before handing the object
 * out. GetDefault looks for a cached object under the reader lock and, finding none, calls Create
 * under the exclusive lock and links the result into its degree's list.
 */
#include "util/crc.h"

#include "base/logging.h"
#include "base/mutex.h"
#include "util/crc_internal.h"

namespace {

struct DefaultPolynomial {
  uint64_t lo;
  uint64_t hi;
  int32_t degree;
};

constexpr DefaultPolynomial kDefaultPolynomials[] = {
#include "util/crc_default_polynomials.inc"
};
static_assert(sizeof(kDefaultPolynomials) / sizeof(kDefaultPolynomials[0]) ==
              121);

// One list per degree of the shared objects, keyed by roll length. The
// Mutex is constant-initialised: usable before any initialiser has run.
base::Mutex g_cache_mu;
crc_internal::CRCImpl* g_cache[129];

}  // namespace

CRC::~CRC() = default;

std::unique_ptr<CRC> CRC::Create(uint64_t lo, uint64_t hi, int degree,
                                 int roll_length) {
  CHECK(8 <= degree && degree <= 128);
  CHECK(lo != 0 || hi != 0);
  // The split on degree keeps each shift count below 64, since shifting a 64-bit word by 64 is
  // undefined; at degree 128 no bit can lie above.
  const bool fits = degree >= 64 ? (degree == 128 || hi >> (degree - 64) == 0)
                                 : (hi == 0 && lo >> degree == 0);
  CHECK(fits) << "polynomial has bits above degree " << degree;
  CHECK_GE(roll_length, 0);
  std::unique_ptr<crc_internal::CRCImpl> crc;
  if (degree <= 32) {
    crc.reset(new crc_internal::CRC32(lo, degree, roll_length));
  } else if (degree <= 64) {
    crc.reset(new crc_internal::CRC64(lo, degree, roll_length));
  } else {
    crc.reset(new crc_internal::CRC128(lo, hi, degree, roll_length));
  }
  crc->InitTables();
  return crc;
}

const CRC* CRC::GetDefault(int degree, int roll_length) {
  CHECK(8 <= degree && degree <= 128);
  auto find = [degree, roll_length]() -> crc_internal::CRCImpl* {
    for (crc_internal::CRCImpl* c = g_cache[degree]; c != nullptr; c = c->next_) {
      if (c->roll_length_ == roll_length) return c;
    }
    return nullptr;
  };
  {
    base::ReaderMutexLock lock(&g_cache_mu);
    if (crc_internal::CRCImpl* found = find()) return found;
  }
  base::MutexLock lock(&g_cache_mu);
  // Searches again, because another thread may have added this object between the release of the
  // reader lock and the acquisition of this one.
  if (crc_internal::CRCImpl* found = find()) return found;
  // Entries run from degree 8 at index 0 to degree 128 at index 120.
  const DefaultPolynomial& poly = kDefaultPolynomials[degree - 8];
  CHECK_EQ(poly.degree, degree);
  crc_internal::CRCImpl* crc = static_cast<crc_internal::CRCImpl*>(
      Create(poly.lo, poly.hi, degree, roll_length).release());
  crc->is_default_ = true;
  crc->next_ = g_cache[degree];
  g_cache[degree] = crc;
  return crc;
}
