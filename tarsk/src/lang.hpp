#pragma once
// Process-wide interface language and the French/English text picker.
#include <atomic>
#include <cstdint>

namespace tarsk {

enum class Lang : std::uint8_t { Fr, En };

namespace detail {
extern std::atomic<std::uint8_t> g_language;  // 1 = English, anything else = French
}

// French first, English second; returns one of the two literals, never a copy.
inline const char* tr(const char* fr, const char* en) {
    return detail::g_language.load(std::memory_order_relaxed) == 1 ? en : fr;
}

inline bool is_english() {
    return detail::g_language.load(std::memory_order_relaxed) == 1;
}

inline void set_language(Lang lang) {
    detail::g_language.store(lang == Lang::En ? 1 : 0, std::memory_order_relaxed);
}

inline Lang current_language() {
    return is_english() ? Lang::En : Lang::Fr;
}

// Sets a language for the lifetime of the object, then restores the previous one (tests, jobs).
class ScopedLanguage {
  public:
    explicit ScopedLanguage(Lang lang) : previous_(current_language()) { set_language(lang); }
    ~ScopedLanguage() { set_language(previous_); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

  private:
    Lang previous_;
};

}  // namespace tarsk
