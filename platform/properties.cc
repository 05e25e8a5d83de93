// Host substitute for Android's system properties: one file per key under the
// directory named by NATIVE_PROPERTY_ROOT.

#include <cutils/properties.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/write_all.h"

namespace {

constexpr char kRootVariable[] = "NATIVE_PROPERTY_ROOT";

// Keys become file names, so only the characters Android allows in property
// names pass, and nothing that could name another directory.
bool ValidKey(const char* key) {
  // Refusing a leading dot rules out "." and "..", which the character check below would let
  // through.
  if (key == nullptr || key[0] == '\0' || key[0] == '.') return false;
  size_t length = strlen(key);
  if (length > 255) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = key[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
              c == ':' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Fails alike for a missing root and a refused key; property_get then gives the default and
// property_set returns -1.
bool PathFor(const char* key, std::string* path) {
  const char* root = getenv(kRootVariable);
  if (root == nullptr || root[0] == '\0' || !ValidKey(key)) return false;
  *path = root;
  *path += '/';
  *path += key;
  return true;
}

// value must have room for PROPERTY_VALUE_MAX bytes. Text is cut to one less, which leaves the
// terminator its place, and the result is the length after the cut.
int CopyOut(char* value, const char* text) {
  if (text == nullptr) text = "";
  size_t length = strnlen(text, PROPERTY_VALUE_MAX - 1);
  memcpy(value, text, length);
  value[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value,
                            const char* default_value) {
  std::string path;
  if (PathFor(key, &path)) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[PROPERTY_VALUE_MAX];
      size_t length = 0;
      // read may return less than asked, so it is repeated until end of file, an error or a full
      // buffer.
      while (length < PROPERTY_VALUE_MAX - 1) {
        ssize_t n = read(fd, buffer + length, PROPERTY_VALUE_MAX - 1 - length);
        if (n <= 0) break;
        length += static_cast<size_t>(n);
      }
      close(fd);
      buffer[length] = '\0';
      // An empty file counts as unset and falls through to the default.
      if (length > 0) return CopyOut(value, buffer);
    }
  }
  return CopyOut(value, default_value);
}

extern "C" int property_set(const char* key, const char* value) {
  if (value == nullptr) value = "";
  size_t length = strlen(value);
  // Too long a value is refused, not cut as on reading.
  if (length >= PROPERTY_VALUE_MAX) return -1;
  std::string path;
  if (!PathFor(key, &path)) return -1;
  // Readers never see a half-written value: write aside, then rename.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  bool ok = base::WriteAll(fd, value, length);
  // close stands first in the expression so that the descriptor is released even after a failed
  // write.
  ok = (close(fd) == 0) && ok;
  // Until rename succeeds the old value's file is untouched, so a failure keeps it.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}
