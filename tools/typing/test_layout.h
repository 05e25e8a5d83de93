// Layouts for tests. QwertyTestLayout: a QWERTY layout written in code, for
// fuzz targets and tests that must not read files: 1080 x 600, letter keys
// 108 x 150 in rows starting at x = 0, 54 and 162, a 432-wide space bar with
// an apostrophe key beside it, shift and delete with negative codes (the
// geometry of "qwerty-en" but for the apostrophe key, which qwerty-en has
// left of the space bar). QwertyEnLayout: the model builder's "qwerty-en"
// as the build encoded it, the layout the simulator's samples are made on.

#ifndef TOOLS_TYPING_TEST_LAYOUT_H_
#define TOOLS_TYPING_TEST_LAYOUT_H_

#include "proto/keyboard.pb.h"

namespace typing {

keyboard::decoder::KeyboardLayout QwertyTestLayout();

// Read once; a fatal error when the build has not encoded it. A test that
// calls it depends on the layouts: nl_uses_models(<test> LAYOUTS).
const keyboard::decoder::KeyboardLayout& QwertyEnLayout();

}  // namespace typing

#endif  // TOOLS_TYPING_TEST_LAYOUT_H_
