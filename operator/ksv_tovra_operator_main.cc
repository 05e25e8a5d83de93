// ksv_tovra_operator: run once by the system to apply the configured
// operator. Takes no arguments and always exits with 0.

#include "operator/operator_tool.h"

int main() { return tovra::RunOperatorTool(); }
