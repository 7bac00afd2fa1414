#pragma once
// The process groups of the children a test program starts (targets to type into,
// X servers, the program under test): each in a group of its own, ended with the
// program even when it ends abruptly, as the case watchdog ends a hung case. A child
// left running would hold the runner's output pipe, through the standard error it
// inherited, and the runner would wait for it to its own time-out.
namespace vantorel::test {

// Lists the group that `leader` leads (a child started with a process group of its
// own) to be ended with the program.
void end_with_program(int leader);
// Takes it off the list again, once the test has ended it itself.
void forget_group(int leader);
// Kills every group still listed. Async-signal-safe: the watchdog's last act.
void end_child_groups();

}  // namespace vantorel::test
