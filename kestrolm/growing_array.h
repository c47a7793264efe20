#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace kestrolm {

// An array that grows at its end, like std::vector, but whose growth reports running out of
// memory by its result instead of by an exception: every allocation of the program fails that
// way, so that it ends with "Unable to allocate memory." even where the exception itself could
// not be allocated. Its memory comes from the C allocator; its elements are moved, never copied.
template <typename Item>
class GrowingArray {
  static_assert(std::is_nothrow_move_constructible_v<Item> && std::is_nothrow_destructible_v<Item>);

 public:
  GrowingArray() = default;
  GrowingArray(GrowingArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowingArray& operator=(GrowingArray&& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowingArray() {
    clear();
    std::free(items_);
  }

  // Makes room for `count` items in all; false, leaving the array as it was, when memory runs out.
  bool reserve(std::size_t count) {
    if (count <= capacity_) return true;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(Item)) return false;
    auto* const moved = static_cast<Item*>(std::malloc(count * sizeof(Item)));
    if (moved == nullptr) return false;
    for (std::size_t index = 0; index < size_; ++index) {
      ::new (static_cast<void*>(moved + index)) Item(std::move(items_[index]));
      items_[index].~Item();
    }
    std::free(items_);
    items_ = moved;
    capacity_ = count;
    return true;
  }

  // Moves `item` to the end; false, leaving the array and `item` as they were, when memory runs
  // out.
  bool push_back(Item&& item) {
    if (size_ == capacity_ && !reserve(capacity_ == 0 ? 4 : capacity_ * 2)) return false;
    ::new (static_cast<void*>(items_ + size_)) Item(std::move(item));
    ++size_;
    return true;
  }

  void clear() {
    for (std::size_t index = 0; index < size_; ++index) items_[index].~Item();
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Item& operator[](std::size_t index) { return items_[index]; }
  const Item& operator[](std::size_t index) const { return items_[index]; }
  Item& back() { return items_[size_ - 1]; }
  const Item& back() const { return items_[size_ - 1]; }
  Item* begin() { return items_; }
  Item* end() { return items_ + size_; }

 private:
  Item* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kestrolm
