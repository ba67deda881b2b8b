#pragma once
// A process-wide table of objects registered under a name as the library loads (a provider
// folder's readers under its provider id), read by any thread afterwards. It takes no lock: a
// child forked while another thread held one would wait for it for ever. An entry is added in
// front and never removed, so a later registration of a name hides an earlier one, and a reader
// walking the list never meets freed memory.
//
// Declare the table `constinit` at namespace scope: constant initialisation makes it ready before
// any file's dynamic initialisation registers into it, whatever order the files load in.

#include <atomic>
#include <string>
#include <string_view>

namespace qelvo::core {

template <class T>
class RegisteredByName {
 public:
  constexpr RegisteredByName() = default;
  RegisteredByName(const RegisteredByName&) = delete;
  RegisteredByName& operator=(const RegisteredByName&) = delete;

  // Returns true, for a namespace-scope constant that registers while the library loads.
  bool add(std::string_view name, const T& object) {
    // Never freed: a reader may be walking the list.
    auto* entry = new Entry{std::string(name), &object, head_.load(std::memory_order_relaxed)};
    while (!head_.compare_exchange_weak(entry->next, entry, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
    return true;
  }

  // The object registered last under `name`, or null.
  [[nodiscard]] const T* find(std::string_view name) const {
    for (const Entry* entry = head_.load(std::memory_order_acquire); entry != nullptr;
         entry = entry->next) {
      if (entry->name == name) return entry->object;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string name;
    const T* object;
    const Entry* next;
  };
  std::atomic<const Entry*> head_{nullptr};
};

}  // namespace qelvo::core
