/*
 * Copies the text to the output in one forward scan, putting new_sub where a match of old_sub
 * stood; the string-returning form wraps the appending one.
 */
#include "util/str_replace.h"

std::string ReplaceSubstrings(StringPiece text, StringPiece old_sub, StringPiece new_sub,
                              bool replace_all) {
  std::string result;
  ReplaceSubstringsInto(text, old_sub, new_sub, replace_all, &result);
  return result;
}

void ReplaceSubstringsInto(StringPiece text, StringPiece old_sub, StringPiece new_sub,
                           bool replace_all, std::string* out) {
  if (old_sub.empty()) {
    out->append(text.data(), text.size());
    return;
  }
  int start = 0;
  int hit;
  while ((hit = text.Find(old_sub, start)) >= 0) {
    out->append(text.data() + start, hit - start);
    out->append(new_sub.data(), new_sub.size());
    // Resumes in text, not in the output, so a new_sub that contains old_sub cannot loop.
    start = hit + old_sub.size();
    if (!replace_all) break;
  }
  out->append(text.data() + start, text.size() - start);
}
