/*
 * Holds a fixed table of documentation corpora and picks a corpus's files out of a package's file
 * list. A caller looks up an entry by name, builds the path of the list for its package, reads
 * that list itself and passes the text to CorpusFiles. Nothing here touches the disk; the
 * selection works on path strings alone.
 */
#include "tools/models/debian_corpora.h"

#include <algorithm>
#include <sstream>

namespace nl_models {

const std::vector<PackageCorpus>& AllPackageCorpora() {
  // Built on the first call and never destroyed, so the pointers FindPackageCorpus hands out stay
  // valid until the process ends.
  static const std::vector<PackageCorpus>* corpora = new std::vector<PackageCorpus>{
      {"handbook", "debian-handbook", "/usr/share/doc/debian-handbook/html/en-US", ".html", false,
       PackageCorpus::kHtml, "GPL-2.0+ or CC-BY-SA-3.0"},
      {"handbook-de", "debian-handbook", "/usr/share/doc/debian-handbook/html/de-DE", ".html",
       false, PackageCorpus::kHtml, "GPL-2.0+ or CC-BY-SA-3.0"},
      {"manpages", "manpages", "/usr/share/man", ".gz", true, PackageCorpus::kManPage,
       "GPL-2+ (single pages under their own free licences, see the package's copyright file)"},
      {"manpages-de", "manpages-de", "/usr/share/man/de", ".gz", true, PackageCorpus::kManPage,
       "GPL-3+"},
      {"maint-guide", "maint-guide", "/usr/share/doc/maint-guide/html", ".html", false,
       PackageCorpus::kHtml, "GPL-2.0+"},
      {"maint-guide-de", "maint-guide-de", "/usr/share/doc/maint-guide-de/html", ".html", false,
       PackageCorpus::kHtml, "GPL-2.0+"},
      {"faq", "debian-faq", "/usr/share/doc/debian/FAQ", ".en.html", false, PackageCorpus::kHtml,
       "verbatim and modified copies permitted with the notice kept (the package's copyright "
       "file)"},
      {"faq-de", "debian-faq-de", "/usr/share/doc/debian/FAQ/de", ".html", false,
       PackageCorpus::kHtml,
       "verbatim and modified copies permitted with the notice kept (the package's copyright "
       "file)"},
  };
  return *corpora;
}

const PackageCorpus* FindPackageCorpus(const std::string& name) {
  for (const PackageCorpus& c : AllPackageCorpora()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string PackageListPath(const std::string& root, const std::string& package) {
  return root + "/var/lib/dpkg/info/" + package + ".list";
}

std::vector<std::string> CorpusFiles(const PackageCorpus& corpus, const std::string& list) {
  // The added slash ends the match at a folder boundary: "/usr/share/man" must not take in
  // "/usr/share/manual/x.gz".
  const std::string folder = std::string(corpus.folder) + "/";
  const std::string suffix = corpus.suffix;
  std::vector<std::string> files;
  std::istringstream lines(list);
  for (std::string path; std::getline(lines, path);) {
    // The length test comes first because it keeps the suffix subtraction from wrapping below
    // zero. It also demands at least one character between folder and suffix: "/usr/share/man/"
    // and ".gz" need more than 18.
    if (path.size() <= folder.size() + suffix.size() || path.compare(0, folder.size(), folder) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    // The search starts past the folder's own slash, so a hit means a subfolder.
    if (!corpus.nested && path.find('/', folder.size()) != std::string::npos) continue;
    files.push_back(path);
  }
  // Sorting must come first, since std::unique drops only adjacent duplicates.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace nl_models
