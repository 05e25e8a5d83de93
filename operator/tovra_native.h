// What the natives of com.kestrane.tovra.TovraServiceImpl do: freeze and
// unfreeze the display, and put the modem into and out of deep-flight mode.
// Each returns 0 on success and -1 on failure; any thread may call.

#ifndef OPERATOR_TOVRA_NATIVE_H_
#define OPERATOR_TOVRA_NATIVE_H_

namespace tovra {

// The display natives keep one process-wide descriptor of the display
// manager, opened on first use: the driver may tie the frozen state to an
// open descriptor, so it stays open after success. A failed request closes
// it, and the next call opens it again.
int FreezeFrame();
int UnfreezeFrame();

// The modem natives open and close the modem control device on every call.
int qlri_enter_deep_flight();
int qlri_leave_deep_flight();

}  // namespace tovra

#endif  // OPERATOR_TOVRA_NATIVE_H_
