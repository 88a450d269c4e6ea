#pragma once

namespace px {
// A test seam at the steps where a test acts while a program stands still.
// The engine's, on a message: where it has let go of the spool file's lock
// but is still working on the message (the rebuilt message renamed over the
// spool file "rebuilt", the quarantine move "quarantine", the original
// deleted after its new envelope was written "rewritten"), and where the
// copy of a message held whole has just been put into the quarantine
// ("held"). The anti-virus engine's, in a scan: where it has mapped a file
// it reads through its mapping ("mapped"). With PARCELOX_TEST_HOLD naming
// the point, the program writes "<point>.held" into the system root when it
// gets there and waits until a test deletes the file (at most a minute).
// Without the variable it costs one look at the environment per run.
void TestHoldPoint(const char* point);

}  // namespace px
