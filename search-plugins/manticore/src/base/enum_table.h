// Constant tables with one entry per enumerator, indexed by the enumeration.
//
// An enumeration that has such tables ends with the enumerator kCount, which
// is not a value of its own but the number of the others. A table is made
// from a list of exactly kCount entries, in the enumerators' order, and read
// only with an enumerator, never with a bare number: an enumerator added
// without its entry in every table fails to compile, and no lookup reads past
// a table's end.
//
//   enum class Colour : std::uint8_t { red, green, kCount };
//   constexpr EnumTable<Colour, std::string_view> kColourWords{{"red", "green"}};
//   kColourWords[Colour::green]  // "green"
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

namespace msp {

template <class E>
concept CountedEnum = std::is_enum_v<E> && requires { E::kCount; };

// The number of E's enumerators, kCount aside.
template <CountedEnum E>
inline constexpr std::size_t enum_count = static_cast<std::size_t>(E::kCount);

// Every enumerator of E but kCount, in order.
template <CountedEnum E>
constexpr std::array<E, enum_count<E>> enumerators() {
  std::array<E, enum_count<E>> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<E>(i);
  return all;
}

template <CountedEnum E, class T>
class EnumTable {
 public:
  template <std::size_t N>
  constexpr EnumTable(const T (&entries)[N]) {
    static_assert(N == enum_count<E>, "the table needs exactly one entry per enumerator");
    for (std::size_t i = 0; i < N; ++i) entries_[i] = entries[i];
  }

  constexpr const T& operator[](E e) const { return entries_[static_cast<std::size_t>(e)]; }

  // The entries in the enumerators' order.
  constexpr std::span<const T> entries() const { return entries_; }

 private:
  std::array<T, enum_count<E>> entries_{};
};

}  // namespace msp
