/*
 * Builds a QWERTY layout by arithmetic on key centres, or parses an encoded one from disk once and
 * hands out that same object on later calls.
 */
#include "tools/typing/test_layout.h"

#include <fstream>
#include <sstream>

#include "base/logging.h"
#include "tools/models/model_paths.h"

namespace typing {

namespace {

void AddKey(int code, float x, float y, float width, keyboard::decoder::KeyboardLayout* layout) {
  keyboard::decoder::Key* key = layout->add_key();
  key->set_code(code);
  key->set_x(x);
  key->set_y(y);
  key->set_width(width);
  key->set_height(150);
}

}  // namespace

keyboard::decoder::KeyboardLayout QwertyTestLayout() {
  keyboard::decoder::KeyboardLayout layout;
  layout.set_distance_scale(108);
  layout.set_neighbour_distance_unit(150);
  layout.set_keyboard_width(1080);
  layout.set_keyboard_height(600);
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const float starts[] = {0, 54, 162};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; rows[r][i] != 0; ++i) {
      // x and y are key centres: 'q' gets 0 + 54 = 54 and 'z' gets 162 + 54 = 216, half a 108-wide
      // key in from the row's start.
      AddKey(rows[r][i], starts[r] + 54 + 108 * i, 75 + 150 * r, 108, &layout);
    }
  }
  AddKey(-1, 81, 375, 162, &layout);    // shift
  AddKey(-5, 999, 375, 162, &layout);   // delete
  AddKey(' ', 540, 525, 432, &layout);
  AddKey('\'', 810, 525, 108, &layout);
  return layout;
}

const keyboard::decoder::KeyboardLayout& QwertyEnLayout() {
  // Initialised on the first call and never deleted, so the returned reference stays valid until
  // the program ends.
  static const keyboard::decoder::KeyboardLayout* const layout = [] {
    const std::string path = nl_models::LayoutPath("qwerty-en");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto* parsed = new keyboard::decoder::KeyboardLayout;
    // Empty input parses as a valid message without keys, hence the key count test.
    CHECK(in.is_open() && parsed->ParseFromString(bytes.str()) && parsed->key_size() > 0)
        << "no keyboard layout at " << path;
    return parsed;
  }();
  return *layout;
}

}  // namespace typing
