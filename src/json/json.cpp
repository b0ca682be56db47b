/*
 * Writes values as JSON text and reads them back. Writer appends to one string and keeps one flag
 * per open container, from which commas and indentation follow; key() must come right before its
 * value, as it makes that value skip its own comma. Reader advances one position through the text,
 * and its functions return false or -1 at the first thing that does not fit, leaving an error for
 * message(). The scalar codecs and enumeration readers peek at one character, then parse the value
 * or let invalid_type say what stood there instead.
 */
#include "json/json.hpp"

#include <algorithm>
#include <cstring>

#include "system/base.hpp"

namespace json {

// ---------------------------------------------------------------------------------------------
// Number and string texts

namespace {

// Shortest round-trip digits and decimal exponent of a finite non-zero value.
template <class F>
void shortest_digits(F v, std::string& digits, int& exponent, bool& negative) {
    // Ample room: the longest shortest-form double takes 24 characters. For -1234.5 the text is
    // -1.2345e+03, which ends as digits 12345, exponent 3 and negative set.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
    negative = !t.empty() && t[0] == '-';
    if (negative) t.remove_prefix(1);
    const std::size_t e = t.find('e');
    // The point is dropped, since the exponent already places it, and trailing zeros go while at
    // least one digit stays.
    digits.clear();
    for (char c : t.substr(0, e))
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over.
    std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), exponent);
}

template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
    // Zero has no leading digit to place, so it is written directly. Since -0.0 equals 0, only
    // signbit can keep its sign. The value must be finite, because the digit splitting relies on
    // finding an exponent.
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    std::string digits;
    int e = 0;
    bool neg = false;
    shortest_digits(v, digits, e, neg);
    if (neg) out += '-';
    const int nd = static_cast<int>(digits.size());
    // Exponents from lo to hi give plain notation, all others scientific.
    if (e >= lo && e <= hi) {
        if (e >= 0) {
            // All digits lie before the point: 1500 has digits 15 and exponent 3, so two zeros are
            // added. The .0 keeps the text recognisable as a float, and parse_number reads it back
            // as one.
            if (nd <= e + 1) {
                out += digits;
                out.append(static_cast<std::size_t>(e + 1 - nd), '0');
                out += ".0";
            } else {
                // The point falls inside the digits: 12345 with exponent 3 becomes 1234.5.
                out.append(digits, 0, static_cast<std::size_t>(e + 1));
                out += '.';
                out.append(digits, static_cast<std::size_t>(e + 1));
            }
        } else {
            // Below one: digits 12 with exponent -4 get three zeros and become 0.00012.
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (nd > 1) {
        out += '.';
        out.append(digits, 1);
    }
    // The exponent always has a sign and no padding, as in 1e+16 or 1.5e-7.
    out += 'e';
    out += e < 0 ? '-' : '+';
    out += std::to_string(e < 0 ? -e : e);
}

}  // namespace

void append_f64(std::string& out, double v) {
    // So 0.00001 and 1000000000000000.0 are written plainly, 1e-6 and 1e+16 with an exponent.
    append_float(out, v, -5, 15);
}
void append_f32(std::string& out, float v) {
    // The value stays a float down to the digit search: 0.1f gives 0.1, where widening it to
    // double first would give many more digits. Plain notation covers 0.000001 to below 1e13.
    append_float(out, v, -6, 12);
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned type, bytes of 0x80 and above could be negative and be taken for
        // control characters. As it is, UTF-8 passes through unchanged.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the plain stretch since the last escape in one go; run then starts after the
        // escaped byte.
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    // The tail after the last escape, or the whole text when nothing needed one.
    out.append(s, run);
    out += '"';
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

void Writer::before_value() {
    // A value after a key is already separated, because key() wrote the comma and the indentation.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container needs no separator.
    if (has_items_.empty()) return;
    // The flag tells whether the container already holds something, so the first item gets no
    // comma. The stack's depth is also the indentation level.
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline_indent(has_items_.size());
}

void Writer::key(std::string_view k) {
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = true;
        if (pretty_) newline_indent(has_items_.size());
    }
    append_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    // Makes the next before_value do nothing but clear this flag.
    after_key_ = true;
    // Remembered for non_finite, which names the field. Elements of an array are reported under
    // the last key written.
    last_key_ = k;
}

void Writer::open(char c) {
    // Must run before the push: the comma belongs to the enclosing container, not to the one being
    // opened.
    before_value();
    out_ += c;
    has_items_.push_back(false);
}

void Writer::close(char c) {
    const bool had = !has_items_.empty() && has_items_.back();
    // Popped before the line break, so the closing bracket lines up with the parent's level. An
    // empty container gets no break and stays {} or []. The character is written as given, so
    // callers must match it to open().
    if (!has_items_.empty()) has_items_.pop_back();
    if (had && pretty_) newline_indent(has_items_.size());
    out_ += c;
}

void Writer::null() {
    before_value();
    out_ += "null";
}
void Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}
void Writer::uint(std::uint64_t v) {
    before_value();
    // Enough for the 20 digits of the largest 64-bit value.
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
void Writer::sint(std::int64_t v) {
    before_value();
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
void Writer::non_finite(double v) {
    // Only the first bad number is kept. Writing goes on, so whoever uses the output has to look
    // at the error as well.
    if (!error_)
        error_ = "non-finite number `" + sys::base::plain_number(v) + "` in field `" + last_key_ + "`";
}
void Writer::f64(double v) {
    before_value();
    if (!std::isfinite(v)) non_finite(v);
    // JSON has no NaN or infinity, so the fallback is written in their place. It must be finite
    // itself, as append_f64 requires.
    append_f64(out_, std::isfinite(v) ? v : fallback_);
}
void Writer::f32(float v) {
    before_value();
    if (!std::isfinite(v)) non_finite(v);
    append_f32(out_, std::isfinite(v) ? v : static_cast<float>(fallback_));
}
void Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
}
void Writer::raw(std::string_view text) {
    // The text goes in unescaped and unchecked, so it must already be one complete JSON value;
    // only the separator is handled here.
    before_value();
    out_ += text;
}

// ---------------------------------------------------------------------------------------------
// Reader

bool Reader::fail(std::string text, std::size_t end_offset) {
    // The first failure wins: a caller that fails again while unwinding does not replace the more
    // exact message or its position. The result is always false, so parsers can return the call
    // directly.
    if (!failed_) {
        failed_ = true;
        error_ = std::move(text);
        at_ = end_offset;
    }
    return false;
}

std::string Reader::message() const {
    // An error without a position is given as its text alone.
    if (at_ == no_position) return error_;
    const std::size_t e = std::min(at_, s_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < e; ++i)
        if (s_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return error_ + " at line " + std::to_string(line) + " column " + std::to_string(e - line_start);
}

bool Reader::parse_ident(std::string_view word) {
    for (char w : word) {
        if (p_ >= s_.size()) return fail_here("EOF while parsing a value");
        // The character is consumed even when it does not match, so the position has moved past
        // it. What follows the word is not looked at and is left to the next step.
        if (s_[p_++] != w) return fail_here("expected ident");
    }
    return true;
}

bool Reader::colon() {
    char c;
    if (!peek(c)) return fail_peek("EOF while parsing an object");
    if (c != ':') return fail_peek("expected `:`");
    eat();
    return true;
}

namespace {
// The digit's value in either letter case, or -1 for anything else.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool Reader::parse_string(std::string& out) {
    out.clear();
    // The caller has already seen the quote at this position; it is not tested again.
    ++p_;  // opening quote
    bool ascii = true;
    std::size_t run = p_;
    for (;;) {
        if (p_ >= s_.size()) return fail_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(s_[p_]);
        if (c == '"') {
            // Plain stretches are copied whole, here and before each escape; run marks where the
            // current one starts.
            out.append(s_, run, p_ - run);
            ++p_;
            break;
        }
        if (c < 0x20) {
            // Steps over the control character first, so that it counts as read in the error
            // position.
            ++p_;
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            // Bytes above ASCII are only noted here; the finished string is checked once at the
            // end.
            ascii = false;
            ++p_;
            continue;
        }
        if (c != '\\') {
            ++p_;
            continue;
        }
        out.append(s_, run, p_ - run);
        ++p_;
        if (p_ >= s_.size()) return fail_here("EOF while parsing a string");
        const char e = s_[p_++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::size_t escape_at = p_;  // one past the 'u': its column
                // Reads exactly four hex digits. It captures escape_at by reference, so for the
                // second half of a pair a bad digit is reported at that half.
                auto read_hex = [&](unsigned& v) {
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (p_ >= s_.size()) return fail_here("EOF while parsing a string");
                        const int h = hex_value(s_[p_++]);
                        if (h < 0) return fail("invalid escape", escape_at);
                        v = v * 16 + static_cast<unsigned>(h);
                    }
                    return true;
                };
                unsigned cp;
                if (!read_hex(cp)) return false;
                // A low surrogate cannot come first, as it only has meaning after a high one.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (p_ + 1 >= s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u') {
                        if (p_ >= s_.size()) return fail_here("EOF while parsing a string");
                        ++p_;
                        return fail_here("unexpected end of hex escape");
                    }
                    p_ += 2;
                    escape_at = p_;
                    unsigned lo;
                    if (!read_hex(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                    // Joins the two ten-bit halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                sys::base::append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                return fail_here("invalid escape");
        }
        // The next plain stretch starts after the escape.
        run = p_;
    }
    // Escapes cannot produce bad UTF-8, since lone surrogates were refused above, so only strings
    // with raw high bytes need the check.
    if (!ascii && !sys::base::valid_utf8(out)) return fail_here("invalid unicode code point");
    return true;
}

bool Reader::parse_number(Number& n, bool need_value) {
    const std::size_t start = p_;
    bool neg = false;
    // Read without a bounds check: callers come here only after peeking at a minus or a digit.
    if (s_[p_] == '-') {
        neg = true;
        ++p_;
    }
    auto digit_at = [&](std::size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
    if (!digit_at(p_)) {
        if (p_ >= s_.size()) return fail_peek("EOF while parsing a value");
        ++p_;
        return fail_here("invalid number");
    }
    if (s_[p_] == '0') {
        ++p_;
        // A leading zero must stand alone before the point or exponent, so 01 is refused while 0
        // and 0.5 pass.
        if (digit_at(p_)) return fail_peek("invalid number");
    } else {
        while (digit_at(p_)) ++p_;
    }
    bool is_float = false;
    if (p_ < s_.size() && s_[p_] == '.') {
        is_float = true;
        ++p_;
        if (!digit_at(p_))
            return p_ < s_.size() ? fail_peek("invalid number") : fail_peek("EOF while parsing a value");
        while (digit_at(p_)) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
        is_float = true;
        ++p_;
        if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
        if (!digit_at(p_))
            return p_ < s_.size() ? fail_peek("invalid number") : fail_peek("EOF while parsing a value");
        while (digit_at(p_)) ++p_;
    }
    n.text = s_.substr(start, p_ - start);
    // The form has been checked and the text recorded; kind and values are left unset, so such a
    // caller must not read them.
    if (!need_value) return true;
    const char* b = s_.data() + start;
    const char* e = s_.data() + p_;
    // Whole numbers keep their exact value when they fit 64 bits. Larger ones fall through and
    // become floats: 18446744073709551616 is one past the unsigned limit.
    if (!is_float) {
        if (!neg) {
            std::uint64_t u;
            if (std::from_chars(b, e, u).ec == std::errc{}) {
                n.kind = Number::Kind::Unsigned;
                n.u = u;
                n.f = static_cast<double>(u);
                return true;
            }
        } else {
            std::int64_t i;
            // Minus zero is passed on to the float branch, as an integer would lose its sign.
            if (std::from_chars(b, e, i).ec == std::errc{} && i != 0) {
                n.kind = Number::Kind::Negative;
                n.i = i;
                n.f = static_cast<double>(i);
                return true;
            }
        }
    }
    n.kind = Number::Kind::Float;
    double f = 0.0;
    const auto res = std::from_chars(b, e, f);
    // from_chars reports overflow and underflow with the same code and leaves f untouched, so the
    // text itself has to tell which it was.
    if (res.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the first significant digit tells overflow from underflow.
        std::string_view t = n.text;
        if (!t.empty() && t[0] == '-') t.remove_prefix(1);
        const std::size_t epos = t.find_first_of("eE");
        std::string_view mant = t.substr(0, epos);
        long long exp10 = 0;
        if (epos != std::string_view::npos) {
            std::string_view ex = t.substr(epos + 1);
            bool eneg = false;
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
                eneg = ex[0] == '-';
                ex.remove_prefix(1);
            }
            // Capped at a billion, so an exponent of any length cannot overflow the sum.
            for (char c : ex) exp10 = std::min<long long>(exp10 * 10 + (c - '0'), 1'000'000'000LL);
            if (eneg) exp10 = -exp10;
        }
        const std::size_t dot = mant.find('.');
        const std::string_view ip = mant.substr(0, dot);
        const std::size_t nz = ip.find_first_not_of('0');
        long long first;
        // The power of ten of the first non-zero digit: 123 gives 2, and 0.001 gives -3 because
        // two zeros precede the digit after the point.
        if (nz != std::string_view::npos) {
            first = static_cast<long long>(ip.size() - nz) - 1;
        } else {
            const std::string_view fp =
                dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
            const std::size_t fnz = fp.find_first_not_of('0');
            first = fnz == std::string_view::npos ? 0 : -static_cast<long long>(fnz) - 1;
        }
        // Out-of-range values lie far from 1, so the sign of the sum is enough: 123e400 gives 402
        // and fails, 0.001e-400 gives -403 and becomes a zero with the number's sign.
        if (first + exp10 > 0) return fail_here("number out of range");
        f = neg ? -0.0 : 0.0;
    } else if (res.ec != std::errc{}) {
        return fail_here("invalid number");
    }
    n.f = f;
    return true;
}

bool Reader::skip_value() {
    // Open containers are kept here instead of in recursive calls, so deep nesting uses one byte a
    // level and not the call stack. Each pass of the outer loop reads one value.
    std::vector<char> stack;
    // Strings are fully parsed, so a bad escape fails even in a skipped value; their content is
    // thrown away.
    std::string scratch;
    for (;;) {
        char c;
        if (!peek(c)) return eof_value();
        bool scalar_done = true;
        switch (c) {
            case 'n':
                if (!parse_ident("null")) return false;
                break;
            case 't':
                if (!parse_ident("true")) return false;
                break;
            case 'f':
                if (!parse_ident("false")) return false;
                break;
            case '"':
                if (!parse_string(scratch)) return false;
                break;
            case '[':
                eat();
                if (!peek(c)) return fail_peek("EOF while parsing a list");
                if (c == ']') {
                    eat();
                } else {
                    // The first element has only been peeked at; the next pass reads it as a
                    // value.
                    stack.push_back('[');
                    scalar_done = false;
                }
                break;
            case '{':
                eat();
                if (!peek(c)) return fail_peek("EOF while parsing an object");
                if (c == '}') {
                    eat();
                } else if (c == '"') {
                    // The key and colon are consumed before the next pass, so the loop always
                    // starts at a value.
                    if (!parse_string(scratch) || !colon()) return false;
                    stack.push_back('{');
                    scalar_done = false;
                } else {
                    return fail_peek("key must be a string");
                }
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    // A skipped number is checked for its form only, whatever its size.
                    Number n;
                    if (!parse_number(n, false)) return false;
                } else {
                    return fail_peek("expected value");
                }
        }
        if (!scalar_done) continue;
        // After a value: close containers until another value is due.
        for (;;) {
            // The outermost value is complete. For {"a":[1,2]} the stack grows to two, the ] and
            // the } each take one off, and this returns. Text after the value is left to the
            // caller.
            if (stack.empty()) return true;
            if (!peek(c))
                return fail_peek(stack.back() == '[' ? "EOF while parsing a list"
                                                     : "EOF while parsing an object");
            if (stack.back() == '[') {
                if (c == ']') {
                    eat();
                    stack.pop_back();
                    continue;
                }
                if (c != ',') return fail_peek("expected `,` or `]`");
                eat();
                // Looks past the comma, so that [1,] is refused as a trailing comma and not as a
                // missing value.
                if (!peek(c)) return eof_value();
                if (c == ']') return fail_peek("trailing comma");
                // Leaves the inner loop only; the outer one then reads the element after the
                // comma.
                break;
            }
            if (c == '}') {
                eat();
                stack.pop_back();
                continue;
            }
            if (c != ',') return fail_peek("expected `,` or `}`");
            eat();
            if (!peek(c)) return eof_value();
            if (c == '}') return fail_peek("trailing comma");
            if (c != '"') return fail_peek("key must be a string");
            if (!parse_string(scratch) || !colon()) return false;
            break;
        }
    }
}

// Returns 1 with a key read, 0 at the closing brace, which stays unread, and -1 on failure. The
// caller sets first to true before the first call, then reads the colon and the value between
// calls.
int Reader::next_key(bool& first, std::string& key) {
    char c;
    // The comma operator matters: the false from fail_peek would turn into 0, which means the end
    // of the object.
    if (!peek(c)) return fail_peek("EOF while parsing an object"), -1;
    if (c == '}') return 0;
    // A comma before the first key does not match here; it takes the next branch and fails below
    // as not being a string.
    if (c == ',' && !first) {
        eat();
        if (!peek(c)) return eof_value(), -1;
    } else if (first) {
        first = false;
    } else {
        return fail_peek("expected `,` or `}`"), -1;
    }
    if (c == '"') return parse_string(key) ? 1 : -1;
    if (c == '}') return fail_peek("trailing comma"), -1;
    return fail_peek("key must be a string"), -1;
}

// Same results as next_key, except that 1 only means an element starts here; reading it is up to
// the caller. The closing bracket stays unread.
int Reader::next_element(bool& first) {
    char c;
    if (!peek(c)) return fail_peek("EOF while parsing a list"), -1;
    if (c == ']') return 0;
    if (c == ',' && !first) {
        eat();
        if (!peek(c)) return eof_value(), -1;
    } else if (first) {
        first = false;
    } else {
        return fail_peek("expected `,` or `]`"), -1;
    }
    if (c == ']') return fail_peek("trailing comma"), -1;
    return 1;
}

// Called after the last expected element. For a pair, [1,2] passes, [1,2,] is a trailing comma and
// [1,2,3] has trailing characters.
bool Reader::end_fixed_array() {
    char c;
    if (!peek(c)) return fail_peek("EOF while parsing a list");
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        if (peek(c) && c == ']') return fail_peek("trailing comma");
        return fail_peek("trailing characters");
    }
    return fail_peek("trailing characters");
}

std::string describe_float(double v) {
    std::string t = sys::base::plain_number(v);
    // Marks the value as a float, so that 3 shows as 3.0 and cannot be confused with an integer in
    // a message.
    if (std::isfinite(v) && t.find('.') == std::string::npos) t += ".0";
    return t;
}

// Always returns false. A scalar is read in full so the message can quote it, and if it is
// malformed its own syntax error is reported instead. Arrays and objects are only named, not read.
bool Reader::invalid_type(std::string_view expected) {
    char c;
    if (!peek(c)) return eof_value();
    std::string found;
    switch (c) {
        case 'n':
            if (!parse_ident("null")) return false;
            found = "null";
            break;
        case 't':
            if (!parse_ident("true")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            if (!parse_ident("false")) return false;
            found = "boolean `false`";
            break;
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            found = "string \"" + s + "\"";
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number n;
                if (!parse_number(n)) return false;
                if (n.kind == Number::Kind::Unsigned)
                    found = "integer `" + std::to_string(n.u) + "`";
                else if (n.kind == Number::Kind::Negative)
                    found = "integer `" + std::to_string(n.i) + "`";
                else
                    found = "floating point `" + describe_float(n.f) + "`";
            } else {
                return fail_peek("expected value");
            }
    }
    return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
    std::string m = "unknown variant `" + std::string(found) + "`, expected ";
    // One name stands alone, two are joined with or, and three or more become a list: one of a, b,
    // c.
    if (names.size() == 1) {
        m += "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
        m += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        m += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) m += ", ";
            m += "`" + std::string(names[i]) + "`";
        }
    }
    return m;
}

std::string expected_with_elements(std::string_view expecting, std::size_t n) {
    return std::string(expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// ---------------------------------------------------------------------------------------------
// Scalars

bool Codec<bool>::read(Reader& r, bool& v) {
    char c;
    if (!r.peek(c)) return r.eof_value();
    if (c == 't') {
        if (!r.parse_ident("true")) return false;
        // Set only after the whole word matched, so a failed read leaves the old value in place.
        v = true;
        return true;
    }
    if (c == 'f') {
        if (!r.parse_ident("false")) return false;
        v = false;
        return true;
    }
    return r.invalid_type("a boolean");
}

namespace detail {

namespace {
bool read_number(Reader& r, Number& n, std::string_view kind) {
    char c;
    if (!r.peek(c)) return r.eof_value();
    // Checked first because parse_number expects to stand on a minus or a digit.
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(kind);
    return r.parse_number(n);
}
}  // namespace

bool read_unsigned(Reader& r, std::uint64_t& v, std::uint64_t max, std::string_view kind) {
    Number n;
    if (!read_number(r, n, kind)) return false;
    // Any float is refused, even 1.0. That includes -0 and integers beyond 64 bits, which
    // parse_number also delivers as floats.
    if (n.kind == Number::Kind::Float)
        return r.fail_here("invalid type: floating point `" + describe_float(n.f) + "`, expected " +
                           std::string(kind));
    if (n.kind == Number::Kind::Negative)
        return r.fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected " +
                           std::string(kind));
    // The target type's limit: with a max of 255, the number 300 is an invalid value, not an
    // invalid type.
    if (n.u > max)
        return r.fail_here("invalid value: integer `" + std::to_string(n.u) + "`, expected " +
                           std::string(kind));
    v = n.u;
    return true;
}

bool read_signed(Reader& r, std::int64_t& v, std::int64_t min, std::int64_t max, std::string_view kind) {
    Number n;
    if (!read_number(r, n, kind)) return false;
    if (n.kind == Number::Kind::Float)
        return r.fail_here("invalid type: floating point `" + describe_float(n.f) + "`, expected " +
                           std::string(kind));
    if (n.kind == Number::Kind::Unsigned) {
        // Compared as unsigned, so a number above the signed range cannot wrap to a negative one
        // and slip through. This needs max to be zero or more.
        if (n.u > static_cast<std::uint64_t>(max))
            return r.fail_here("invalid value: integer `" + std::to_string(n.u) + "`, expected " +
                               std::string(kind));
        v = static_cast<std::int64_t>(n.u);
        return true;
    }
    // Only negative integers are left here, so n.i is set and the lower limit is the one to check.
    if (n.i < min)
        return r.fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected " +
                           std::string(kind));
    v = n.i;
    return true;
}

bool read_f64(Reader& r, double& v, std::string_view kind) {
    Number n;
    if (!read_number(r, n, kind)) return false;
    // parse_number fills f for integers too, so every kind is accepted. Integers above 2^53 may be
    // rounded.
    v = n.f;
    return true;
}

}  // namespace detail

bool Codec<float>::read(Reader& r, float& v) {
    Number n;
    char c;
    if (!r.peek(c)) return r.eof_value();
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("f32");
    if (!r.parse_number(n)) return false;
    // Integers go to float directly from their exact value; going through the double in n.f would
    // round twice.
    switch (n.kind) {
        case Number::Kind::Unsigned:
            v = static_cast<float>(n.u);
            break;
        case Number::Kind::Negative:
            v = static_cast<float>(n.i);
            break;
        case Number::Kind::Float:
            v = static_cast<float>(n.f);
            break;
    }
    // A number such as 1e39 fits a double but exceeds the float limit of about 3.4e38. It is
    // refused here instead of being stored as infinity.
    if (std::isinf(v))
        return r.fail_here("invalid value: floating point `" + describe_float(n.f) + "`, expected f32");
    return true;
}

bool Codec<std::string>::read(Reader& r, std::string& v) {
    char c;
    if (!r.peek(c)) return r.eof_value();
    if (c != '"') return r.invalid_type("a string");
    return r.parse_string(v);
}

// ---------------------------------------------------------------------------------------------
// Enumerations

namespace {
// The index of the first variant with that name, or -1. Indices follow the caller's table, so its
// order is part of the result.
int find_name(std::span<const VariantInfo> variants, std::string_view name) {
    for (std::size_t i = 0; i < variants.size(); ++i)
        if (variants[i].name == name) return static_cast<int>(i);
    return -1;
}
std::string names_message(std::string_view found, std::span<const VariantInfo> variants) {
    std::vector<std::string_view> names;
    for (const auto& v : variants) names.push_back(v.name);
    return unknown_variant_message(found, names);
}
}  // namespace

// Accepts "Name" for a unit variant and {"Name": value} for the others; returns the index in
// variants or -1. When open comes back true, the caller must read the value and then call
// end_variant.
int read_variant_tag(Reader& r, std::span<const VariantInfo> variants, bool& open) {
    open = false;
    char c;
    if (!r.peek(c)) return r.eof_value(), -1;
    std::string name;
    if (c == '"') {
        if (!r.parse_string(name)) return -1;
        const int i = find_name(variants, name);
        if (i < 0) return r.fail_here(names_message(name, variants)), -1;
        switch (variants[static_cast<std::size_t>(i)].kind) {
            case VariantKind::Unit:
                return i;
            case VariantKind::Newtype:
                // A bare name cannot carry the value that this variant needs.
                return r.fail_nopos("invalid type: unit variant, expected newtype variant"), -1;
            case VariantKind::Struct:
                return r.fail_nopos("invalid type: unit variant, expected struct variant"), -1;
        }
        return -1;
    }
    if (c != '{') return r.fail_peek("expected value"), -1;
    // Balanced by the leave() in end_variant, whether that is called below or by the caller.
    if (!r.enter()) return -1;
    r.eat();
    if (!r.peek(c)) return r.fail_peek("EOF while parsing an object"), -1;
    if (c == '}') return r.fail_peek("expected value"), -1;
    if (c != '"') return r.fail_peek("key must be a string"), -1;
    if (!r.parse_string(name)) return -1;
    const int i = find_name(variants, name);
    if (i < 0) return r.fail_here(names_message(name, variants)), -1;
    if (!r.colon()) return -1;
    // Stops right before the value, whose type only the caller knows.
    if (variants[static_cast<std::size_t>(i)].kind != VariantKind::Unit) {
        open = true;
        return i;
    }
    if (!r.peek(c)) return r.eof_value(), -1;
    // A unit variant may also be written as an object, but only with null as its value; the object
    // is then closed here and open stays false.
    if (c == 'n') {
        if (!r.parse_ident("null")) return -1;
    } else {
        return r.invalid_type("unit"), -1;
    }
    return end_variant(r) ? i : -1;
}

bool end_variant(Reader& r) {
    char c;
    if (!r.peek(c)) return r.fail_peek("EOF while parsing an object");
    // Exactly one key is allowed, so a comma and a second one fail here.
    if (c != '}') return r.fail_here("expected value");
    r.eat();
    r.leave();
    return true;
}

int read_unit_enum(Reader& r, std::span<const std::string_view> names) {
    std::vector<VariantInfo> infos;
    infos.reserve(names.size());
    for (auto n : names) infos.push_back({n, VariantKind::Unit});
    bool open = false;
    // With unit variants only, open is never set, so the caller has nothing left to close.
    return read_variant_tag(r, infos, open);
}

}  // namespace json
