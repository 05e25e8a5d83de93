// Reads heldout_inks.txt, which make_handwriting_models writes: per line a
// label, a tab, then strokes separated by "|", each a space-separated list of
// x,y,t,p points. For tests and benchmarks; the file is the build's own.

#ifndef TOOLS_HANDWRITING_HELDOUT_INKS_H_
#define TOOLS_HANDWRITING_HELDOUT_INKS_H_

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "research/handwriting/mobile/jni/single_char_recognizer.h"

namespace handwriting_models {

struct HeldOutInk {
  std::string label;
  std::vector<research_handwriting::InkPointStroke> strokes;
};

// Empty when the file is missing; a point that does not read is skipped.
// With `every` above 1, only lines 0, every, 2 * every ... are read.
inline std::vector<HeldOutInk> ReadHeldOutInks(const std::string& path, size_t every = 1) {
  std::vector<HeldOutInk> inks;
  std::ifstream in(path);
  std::string line;
  for (size_t number = 0; std::getline(in, line); ++number) {
    if (every > 1 && number % every != 0) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    HeldOutInk ink;
    ink.label = line.substr(0, tab);
    std::stringstream strokes(line.substr(tab + 1));
    std::string stroke_text;
    while (std::getline(strokes, stroke_text, '|')) {
      research_handwriting::InkPointStroke stroke;
      std::stringstream points(stroke_text);
      std::string point_text;
      while (points >> point_text) {
        research_handwriting::InkPoint p;
        if (std::sscanf(point_text.c_str(), "%f,%f,%f,%f", &p.x, &p.y, &p.t, &p.p) == 4) {
          stroke.push_back(p);
        }
      }
      ink.strokes.push_back(stroke);
    }
    inks.push_back(ink);
  }
  return inks;
}

}  // namespace handwriting_models

#endif  // TOOLS_HANDWRITING_HELDOUT_INKS_H_
