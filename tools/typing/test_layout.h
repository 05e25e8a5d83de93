// A QWERTY layout written for the typing tools' own tests: 1080 x 600, letter
// keys 108 x 150 in rows starting at x = 0, 54 and 162, a 432-wide space bar
// with an apostrophe key beside it, shift and delete with negative codes.

#ifndef TOOLS_TYPING_TEST_LAYOUT_H_
#define TOOLS_TYPING_TEST_LAYOUT_H_

#include "proto/keyboard.pb.h"

namespace typing {

keyboard::decoder::KeyboardLayout QwertyTestLayout();

}  // namespace typing

#endif  // TOOLS_TYPING_TEST_LAYOUT_H_
