// One request to the modem control device, as both the operator tool and the
// modem natives issue it: open, request, log the outcome, close.

#ifndef OPERATOR_MODEM_CONTROL_H_
#define OPERATOR_MODEM_CONTROL_H_

#include <stdint.h>

namespace tovra {

struct ModemRequestLog {
  const char* tag;
  int ok_priority;       // of the success line; failures are errors
  const char* function;  // names the caller in each line
  const char* request;   // names the request in each line
};

// Returns 0 when the request returned exactly 0, and -1 when it returned
// anything else or the device could not be opened.
int IssueModemRequest(uint32_t request, const ModemRequestLog& log);

}  // namespace tovra

#endif  // OPERATOR_MODEM_CONTROL_H_
