#pragma once
// A module's seam to the clock, its threads or the machine: the functions it
// reaches them through, gathered in one record `Hooks` whose static `real()`
// gives the ones that do the real thing. The program only reads the record
// in force (seam<Hooks>()); a test replaces it as a whole, for its own
// scope, with ScopedSeam. Each record's header says what tests replace it
// for.
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace seam_detail {

template <typename Hooks>
struct Slot {
  std::mutex mu;
  std::shared_ptr<const Hooks> hooks = std::make_shared<const Hooks>(Hooks::real());
};

// Never destroyed: a detached thread may still sleep through its hooks while
// the process exits.
template <typename Hooks>
Slot<Hooks>& slot() {
  static Slot<Hooks>* const s = new Slot<Hooks>;
  return *s;
}

}  // namespace seam_detail

// The hooks in force: the real ones unless a test has replaced them. A call
// through the pointer keeps them alive, so a replacement never pulls them
// from under a thread inside a call.
template <typename Hooks>
std::shared_ptr<const Hooks> seam() {
  auto& s = seam_detail::slot<Hooks>();
  std::lock_guard lock(s.mu);
  return s.hooks;
}

// For tests only: puts `replacement` in force until it goes out of scope,
// then puts back what was in force before. Nested ones end last in, first
// out.
template <typename Hooks>
class ScopedSeam {
 public:
  explicit ScopedSeam(Hooks replacement) : saved_(put(std::make_shared<const Hooks>(std::move(replacement)))) {}
  ~ScopedSeam() { put(std::move(saved_)); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  static std::shared_ptr<const Hooks> put(std::shared_ptr<const Hooks> hooks) {
    auto& s = seam_detail::slot<Hooks>();
    std::lock_guard lock(s.mu);
    return std::exchange(s.hooks, std::move(hooks));
  }
  std::shared_ptr<const Hooks> saved_;
};

}  // namespace platform
