#pragma once
// What a test leaves behind when it is ended from outside. CTest ends a test
// that runs past its TIMEOUT with SIGKILL, sent to the test process and to
// every process below it in the process tree: no destructor, exit handler or
// signal handler of the test runs, so its temporary folder, the disks it
// mounted there and the loop devices it set up for them would stay. A guard
// process, kept outside the test's process tree so that the same kill does not
// reach it, waits until every process of the test has ended, however it
// ended, and then takes all that away. It is started with the test's
// temporary root (TestEnvironment), before main.
//
// A disk mounted in a mount namespace of the test's own (a child's, see
// PrivateMountNamespace.h) goes with the namespace once its processes have
// ended; but the daemon of a FUSE disk leaves the process tree as it starts
// (so the kill does not reach it) and keeps the namespace, and its disk,
// alive. Its mount point lies in the test's temporary folder: removed there,
// the kernel unmounts it in every namespace, and the daemon ends.
#include <filesystem>

namespace velmarod::test {

// Starts a guard for folder, owned by this process and every process forked
// from it (a program started with exec does not hold it). Once all of them
// have ended, the guard unmounts whatever is mounted in folder or in a path
// given to RemoveWhenTheTestEnds (in this process's mount namespace), detaches
// the loop devices whose backing file lies there, and removes them. A later
// call starts another guard, which later calls of RemoveWhenTheTestEnds
// go to; the earlier one still acts when the processes that hold it end.
void StartLeftoverGuard(const std::filesystem::path& folder);

// For a file or folder a test makes outside its temporary folder: the guard
// removes it (with everything in it) once the test's processes have ended,
// if the test has not removed it by then.
void RemoveWhenTheTestEnds(const std::filesystem::path& path);

}  // namespace velmarod::test
