// Process-wide registries of named factories, filled by static initialisers
// when the library loads and emptied again at exit. Each table is created on
// first use under a one-time guard and never destroyed; lookups take no
// lock (gtl::LockFreeHashMap).
//
// Registering a name twice is a build fault: from another source file it is
// a fatal check; from the same file the first factory stays.

#ifndef UTIL_REGISTRATION_REGISTERER_H_
#define UTIL_REGISTRATION_REGISTERER_H_

#include <cstdint>
#include <string>
#include <utility>

#include "base/callback.h"
#include "base/logging.h"
#include "util/gtl/lockfree_hashmap.h"
#include "util/hash.h"

namespace registration {

struct NameHash {
  uint32_t operator()(const std::string& name) const { return HashStringPiece(name); }
};

struct AliasHash {
  uint32_t operator()(const std::string& alias) const {
    return Hash32StringWithSeed(alias.data(), alias.size(), 314159265);
  }
};

// Class name -> (factory, source file of the registration).
template <typename Base>
class ObjectRegistry {
 public:
  using Factory = ResultCallback<Base*>;
  using Table = gtl::LockFreeHashMap<std::string, std::pair<Factory*, std::string>, NameHash>;

  static Table* Get() {
    static Table* table = new Table;
    return table;
  }

  // Takes the factory.
  static void Register(const std::string& name, Factory* factory, const std::string& filename) {
    auto p = Get()->insert(name, {factory, filename});
    if (p.second) return;
    if (p.first.value().second != filename) {
      LOG(FATAL) << "Check failed: p.first->second.second == filename : Object " << name
                 << " is defined in different files. Please fix the name conflict.";
    }
    delete factory;
  }

  static void Unregister(const std::string& name) {
    Table* table = Get();
    auto it = table->find(name);
    if (it == table->end()) return;
    Factory* factory = it.value().first;
    table->erase(it);
    delete factory;
  }
};

// Alias -> (class name, source file of the registration).
template <typename Base>
class AliasRegistry {
 public:
  using Table = gtl::LockFreeHashMap<std::string, std::pair<std::string, std::string>, AliasHash>;

  static Table* Get() {
    static Table* table = new Table;
    return table;
  }

  static void Register(const std::string& alias, const std::string& name,
                       const std::string& filename) {
    auto p = Get()->insert(alias, {name, filename});
    if (p.second) return;
    if (p.first.value().second != filename) {
      LOG(FATAL) << "Check failed: p.first->second.second == filename : Alias " << alias
                 << " is defined in two different files. . Please fix the alias conflict.";
    }
    if (p.first.value().first != name) {
      LOG(FATAL) << "Check failed: p.first->second.first == name : Alias " << alias
                 << " was defined for two different names . Please fix the alias conflict.";
    }
  }

  static void Unregister(const std::string& alias) {
    if (alias.empty()) return;
    Table* table = Get();
    auto it = table->find(alias);
    if (it != table->end()) table->erase(it);
  }
};

}  // namespace registration

#endif  // UTIL_REGISTRATION_REGISTERER_H_
