// Twin: vandrisk/function_ref.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// A callable handed on by reference: what a std::function would be, but without ever allocating,
// since making a std::function of a closure too large for its inline room calls operator new,
// which throws when memory is gone, and an exception our code never catches ends the process.
#include <type_traits>
#include <utility>

namespace kestrolm {

template <typename Signature>
class FunctionRef;

// Refers to a callable that outlives it: a parameter takes a lambda written in the call; a
// variable must be made from a named callable, never from a temporary one.
template <typename Result, typename... Arguments>
class FunctionRef<Result(Arguments...)> {
 public:
  template <typename Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
           std::is_invocable_r_v<Result, const Callable&, Arguments...>)
      FunctionRef(const Callable& callable)  // implicit: a lambda is taken where a function is
      : callable_(&callable), call_([](const void* referred, Arguments... arguments) -> Result {
          return (*static_cast<const Callable*>(referred))(std::forward<Arguments>(arguments)...);
        }) {}

  Result operator()(Arguments... arguments) const { return call_(callable_, std::forward<Arguments>(arguments)...); }

 private:
  const void* callable_;
  Result (*call_)(const void*, Arguments...);
};

}  // namespace kestrolm
