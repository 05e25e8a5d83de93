// Built without the forced include of base/logging.h: this unit includes
// OpenFst's logging header and ours in the order its name says, then OpenFst
// code that logs and checks inline.
#include <fst/log.h>
#include "base/logging.h"

#define LOGGING_OPENFST_SUITE FstLogFirstTest
#define LOGGING_OPENFST_DEATH_SUITE FstLogFirstDeathTest

#include "base/logging_openfst_test_body.inc"
