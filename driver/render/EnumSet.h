// An ordered set of 32-bit integers: paper groups and pixel-format groups.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>

namespace qxrender {

class EnumSet {
  public:
    EnumSet() = default;
    EnumSet(std::initializer_list<int32_t> values) : m_values(values) {}
    virtual ~EnumSet() = default;

    void insert(int32_t value) { m_values.insert(value); }
    bool contains(int64_t value) const {
        return value >= INT32_MIN && value <= INT32_MAX &&
               m_values.count(static_cast<int32_t>(value)) != 0;
    }
    size_t size() const { return m_values.size(); }

  private:
    std::set<int32_t> m_values;
};

}  // namespace qxrender
