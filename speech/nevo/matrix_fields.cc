/*
 * Tests whether a matrix still fits its size expression, logging the field's name if not.
 */
#include "speech/nevo/matrix_fields.h"

namespace nevo {

bool MatrixMatchesSize(const ConfigMatrix& matrix, const char* name) {
  if (matrix.MatchesSize()) return true;
  speech_data::MicroDataError("%s does not match its size expression", name);
  return false;
}

}  // namespace nevo
