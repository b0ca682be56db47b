#pragma once
// Process-wide interface language and the French/English text picker.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace sys {

enum class Lang : std::uint8_t { Fr, En };

namespace detail {
extern std::atomic<std::uint8_t> g_language;  // 1 = English, anything else = French
// A worker's own language, taken from the thread that started its job: 0 = none (the
// process-wide one applies), 1 = French, 2 = English.
inline thread_local std::uint8_t t_language = 0;

inline bool english_now() {
    const std::uint8_t t = t_language;
    return t != 0 ? t == 2 : g_language.load(std::memory_order_relaxed) == 1;
}
}  // namespace detail

// French first, English second; returns one of the two literals, never a copy.
inline const char* tr(const char* fr, const char* en) {
    return detail::english_now() ? en : fr;
}

inline bool is_english() {
    return detail::english_now();
}

inline void set_language(Lang lang) {
    detail::g_language.store(lang == Lang::En ? 1 : 0, std::memory_order_relaxed);
}

// The language this thread's texts come out in.
inline Lang current_language() {
    return is_english() ? Lang::En : Lang::Fr;
}

// Sets a language for the lifetime of the object, then restores the previous one (tests, jobs).
class ScopedLanguage {
  public:
    explicit ScopedLanguage(Lang lang)
        : previous_(detail::g_language.load(std::memory_order_relaxed) == 1 ? Lang::En : Lang::Fr) {
        set_language(lang);
    }
    ~ScopedLanguage() { set_language(previous_); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

  private:
    Lang previous_;
};

// Gives the calling thread its own language for the lifetime of the object, whatever the
// process-wide one becomes meanwhile (a worker keeps the language its job started in).
class ThreadLanguage {
  public:
    explicit ThreadLanguage(Lang lang) : previous_(detail::t_language) {
        detail::t_language = lang == Lang::En ? 2 : 1;
    }
    ~ThreadLanguage() { detail::t_language = previous_; }
    ThreadLanguage(const ThreadLanguage&) = delete;
    ThreadLanguage& operator=(const ThreadLanguage&) = delete;

  private:
    std::uint8_t previous_;
};

// Wraps a thread's body so that it runs in the language of the thread that wraps it, read now.
template <class F>
auto in_current_language(F body) {
    return [lang = current_language(),
            body = std::move(body)]<class... A>(A&&... args) mutable -> decltype(auto) {
        ThreadLanguage keep(lang);
        return body(std::forward<A>(args)...);
    };
}

// A text made in both languages, read in the one in force: a message kept across a language
// change follows it.
struct Bilingual {
    std::string fr, en;
    const std::string& now() const { return is_english() ? en : fr; }
    bool empty() const { return fr.empty() && en.empty(); }
    // The other text appended to each form, after `joint`.
    Bilingual& append(const Bilingual& other, const char* joint = "") {
        fr += joint + other.fr;
        en += joint + other.en;
        return *this;
    }
    bool operator==(const Bilingual&) const = default;
};

// Streamed (a log line, a test's message): the text in force.
template <class Os>
requires requires(Os& o, const std::string& t) {
    o << t;
}
Os& operator<<(Os& o, const Bilingual& b) {
    o << b.now();
    return o;
}

// `make` run once in each language, on this thread.
template <class F>
Bilingual in_both(F&& make) {
    Bilingual b;
    {
        ThreadLanguage fr(Lang::Fr);
        b.fr = std::string(make());
    }
    {
        ThreadLanguage en(Lang::En);
        b.en = std::string(make());
    }
    return b;
}

// A text that reads the same in both languages (a name, a system's message).
inline Bilingual either(std::string text) {
    return Bilingual{text, std::move(text)};
}

}  // namespace sys
