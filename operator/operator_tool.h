// ksv_tovra_operator: applies the configured operator once at start-up. It
// copies the operator code from a system property into the bootloader
// environment, resets the modem so that it comes up with that operator, and
// clears one bit of the configuration-state property.

#ifndef OPERATOR_OPERATOR_TOOL_H_
#define OPERATOR_OPERATOR_TOOL_H_

namespace tovra {

// Writes `code` as the bootloader environment's operator. Returns the
// request's result, or -1 when the environment cannot be opened or the code
// does not fit its 20-byte field (more than 19 characters).
int set_optr_via_ioctl(const char* code);

// Resets the modem; failures are only logged.
void do_reset_modem();

// The leading decimal integer of `text` as the C library reads one (leading
// white space, a sign, digits; 0 when there are none), clamped to the int
// range.
int ParseConfigState(const char* text);

// The whole tool. Always returns 0: the system that runs it may rely on
// that, whatever failed.
int RunOperatorTool();

}  // namespace tovra

#endif  // OPERATOR_OPERATOR_TOOL_H_
