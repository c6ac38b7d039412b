// Errors as values: a Result<T> holds either a value or the error text that a command shows.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace dz {

struct Error {
    std::string message;
    // Another process held what the call needed (a project's lock) all through the wait it was
    // given, and nothing was changed: the same call may succeed later. A caller that waits in its
    // own way (the window, which keeps drawing) tells this failure from the others by it.
    bool busy = false;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const std::string& error() const { return std::get<1>(state_).message; }
    // The failure whole, for a caller that hands it on as it is (its `busy` with it).
    const Error& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// A Result that carries no value on success.
struct Ok {};
using Status = Result<Ok>;

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail_busy(std::string message) { return Error{std::move(message), true}; }

}  // namespace dz
