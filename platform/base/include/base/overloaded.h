// Overloaded: one visitor made of several lambdas, for std::visit over a std::variant.
//   std::visit(base::Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
#pragma once

namespace base {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace base
