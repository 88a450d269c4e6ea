#pragma once

namespace px::engine {
// A test seam at the steps of a message where the engine has let go of the
// spool file's lock but is still working on the message (the rebuilt
// message renamed over the spool file, the quarantine move, the original
// deleted after its new envelope was written): with PARCELOX_TEST_HOLD
// naming the point, the engine writes "<point>.held" into the system root
// when it gets there and waits until a test deletes the file (at most a
// minute), so that the test can act while the engine stands exactly
// there. Without the variable it costs one look at the environment per
// run.
void TestHoldPoint(const char* point);

}  // namespace px::engine
