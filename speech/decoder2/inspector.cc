/*
 * Keeps two process-wide objects: a map from class name to factory, and the name currently chosen.
 * Setting a name does not look it up, so an unregistered one shows only when
 * NewRegisteredInspector is asked for it.
 */
#include "speech/decoder2/inspector.h"

#include <map>

#include "base/call_once.h"
#include "base/mutex.h"

namespace speech_decoder {
namespace {

using InspectorMap = std::map<std::string, InspectorFactory>;

// Made on first use, so static initialisers in other files can register whatever order they run
// in.
InspectorMap* Inspectors() {
  static base::OnceControl once;
  static InspectorMap* inspectors = nullptr;
  base::CallOnce(&once, [] { inspectors = new InspectorMap; });
  return inspectors;
}

struct InspectorSetting {
  base::Mutex mutex;
  std::string name;
};

InspectorSetting* Setting() {
  static base::OnceControl once;
  static InspectorSetting* setting = nullptr;
  base::CallOnce(&once, [] { setting = new InspectorSetting; });
  return setting;
}

// The setting exists (empty) from load time on.
[[maybe_unused]] const bool setting_made = (Setting(), true);

}  // namespace

void RegisterInspectorClass(const std::string& name, InspectorFactory factory) {
  Inspectors()->emplace(name, std::move(factory));
}

std::unique_ptr<Inspector> NewRegisteredInspector(const std::string& name,
                                                  bool* found) {
  const InspectorMap& inspectors = *Inspectors();
  auto it = inspectors.find(name);
  *found = it != inspectors.end();
  // Calling an empty std::function would throw, so a name registered with one gives null while
  // `*found` stays true.
  if (!*found || !it->second) return nullptr;
  return it->second();
}

void SetInspectorClass(const std::string& name) {
  InspectorSetting* setting = Setting();
  base::MutexLock lock(&setting->mutex);
  setting->name = name;
}

std::string InspectorClass() {
  InspectorSetting* setting = Setting();
  base::MutexLock lock(&setting->mutex);
  // The copy is made before `lock` is released.
  return setting->name;
}

}  // namespace speech_decoder
