// No process groups here: the Windows tests end their own children.
#include "support/child_groups.hpp"

namespace vantorel::test {

void end_with_program(int) {}
void forget_group(int) {}
void end_child_groups() {}

}  // namespace vantorel::test
