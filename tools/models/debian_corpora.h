// The texts the model builder takes from documentation packages of the
// archive: which package, which of its files, in which form, under which
// licence. A corpus reads only the files its package installs (the
// package's own file list), so another package's pages in the same folder
// never enter it and the text is the same on every machine with the same
// package versions.

#ifndef TOOLS_MODELS_DEBIAN_CORPORA_H_
#define TOOLS_MODELS_DEBIAN_CORPORA_H_

#include <string>
#include <vector>

namespace nl_models {

struct PackageCorpus {
  enum Format { kHtml, kManPage };
  const char* name;     // the presets' corpus name
  const char* package;  // the package that installs it
  const char* folder;   // its files are below this folder
  const char* suffix;   // and end in this
  bool nested;          // also files in subfolders of `folder`
  Format format;        // kManPage files are gzip-compressed roff
  const char* licence;  // as the package's copyright file gives it
};

// The corpus of that name, or null.
const PackageCorpus* FindPackageCorpus(const std::string& name);
const std::vector<PackageCorpus>& AllPackageCorpora();

// The dpkg file list of a package below `root` ("" for the system's):
// root/var/lib/dpkg/info/<package>.list.
std::string PackageListPath(const std::string& root, const std::string& package);

// The corpus's files among the package's file list `list` (one path a
// line), sorted by bytes; paths are as listed (without the root).
std::vector<std::string> CorpusFiles(const PackageCorpus& corpus, const std::string& list);

}  // namespace nl_models

#endif  // TOOLS_MODELS_DEBIAN_CORPORA_H_
