// The evaluation's second text domain: the prose of a reference manual's
// plain-text rendering (Debian's debian-reference-en and -de), as held-out
// sentences in the model builder's form. The model builder never reads these
// texts, so every sentence is text no model was trained on.
//
// The rendering indents body text by four columns (with no-break spaces
// here and there) and sets headings at the margin, tables between "+" and
// "|" rules, commands and files as indented lines. A paragraph (lines
// between blank lines; no-break spaces count as spaces) is prose when its
// first line is indented, none of its lines starts with a table rule or a
// shell prompt ("|", "+", "$ ", "# "), and its text ends with ".", "?", "!"
// or ":"; a list item's "* " is dropped. Inside prose, a word that carries
// anything but letters, digits, apostrophes and hyphens once its quotes,
// brackets and final punctuation are stripped (a path, a file name, a
// manual page "ls(1)", an address, "e.g.") stands for an unknown token, so
// the words around it keep their places without becoming targets.
//
// The prose is then split and cased as the model builder's normaliser does
// (tools/models/text_corpus.h, with the preset's word list), and each
// sentence written as a line "<s> tokens </s>", unknown tokens "<unk>", like
// the builder's data/heldout.txt.

#ifndef TOOLS_TYPING_EVAL_REFERENCE_TEXT_H_
#define TOOLS_TYPING_EVAL_REFERENCE_TEXT_H_

#include <string>
#include <vector>

#include "tools/models/text_corpus.h"

namespace typing {

// The prose paragraphs of the rendering, each as one line of running text
// with technical words replaced by "0" (which the normaliser takes as
// unknown).
std::vector<std::string> ReferenceProse(const std::string& rendering);

// The held-out lines of the rendering's prose under `list`.
std::string ReferenceHeldOut(const std::string& rendering, const nl_models::WordList& list);

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_REFERENCE_TEXT_H_
