// Errors as values: a result is either a value or a German one-line message.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vx {

struct Fehler {
    std::string text;
};

// A value or an error; the error type defaults to the plain message, and a
// module with a richer error (file, key file) names its own.
template <typename T, typename F = Fehler>
class [[nodiscard]] Ergebnis {
public:
    Ergebnis(T wert) : inhalt_(std::move(wert)) {}
    Ergebnis(F fehler) : inhalt_(std::move(fehler)) {}

    bool ok() const { return std::holds_alternative<T>(inhalt_); }
    explicit operator bool() const { return ok(); }

    T& wert() & { return std::get<T>(inhalt_); }
    const T& wert() const& { return std::get<T>(inhalt_); }
    T&& wert() && { return std::get<T>(std::move(inhalt_)); }
    T* operator->() { return &wert(); }
    const T* operator->() const { return &wert(); }
    T& operator*() & { return wert(); }
    const T& operator*() const& { return wert(); }

    const F& fehler() const { return std::get<F>(inhalt_); }

private:
    std::variant<T, F> inhalt_;
};

// A result without a value.
struct Nichts {};
using Status = Ergebnis<Nichts>;
inline Status erfolg() { return Status(Nichts{}); }

}  // namespace vx
