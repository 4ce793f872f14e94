/*
 * Owns a flat heap array and maps column and row to it, with deep copies and range checks on
 * element access. getGrid() hands out the bare array for fast loops, which must keep to size()
 * themselves; the pointer lasts only until the grid is assigned to or destroyed.
 */
#pragma once
// Two-dimensional raster with x running fastest; element (x, y) lies at
// linear index x + sizeX() * y.

#include <ozk/detail/Require.h>

#include <boost/multi_array.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace ozk {

template <typename T>
class Grid {
public:
    Grid(int x, int y) : m_size_x(x), m_size_y(y), m_size(x * y)
    {
        OZK_REQUIRE(x > 0);
        OZK_REQUIRE(y > 0);
        // For int or double the elements start uninitialised, so write them before reading.
        m_data = new T[static_cast<std::size_t>(m_size)];
    }

    // Enabled for Grid<double> only. The first raster dimension is rows: a 3 x 5 raster gives
    // sizeX() 5 and sizeY() 3, and raster[2][4] lands at 4 + 5 * 2 = 14.
    template <typename U = T, typename = typename std::enable_if<std::is_same<U, double>::value>::type>
    explicit Grid(const boost::multi_array<double, 2>& raster)
        : m_size_x(static_cast<int>(raster.shape()[1])),
          m_size_y(static_cast<int>(raster.shape()[0])),
          m_size(m_size_x * m_size_y)
    {
        m_data = m_size > 0 ? new T[static_cast<std::size_t>(m_size)] : nullptr;
        std::copy(raster.data(), raster.data() + m_size, m_data);
    }

    Grid(const Grid& other) : m_size_x(other.m_size_x), m_size_y(other.m_size_y), m_size(other.m_size)
    {
        m_data = m_size > 0 ? new T[static_cast<std::size_t>(m_size)] : nullptr;
        std::copy(other.m_data, other.m_data + m_size, m_data);
    }

    Grid& operator=(const Grid& other)
    {
        if (this != &other) {
            // Copying first means a failed allocation leaves this grid unchanged; after the swap,
            // the temporary frees the old array.
            Grid copy(other);
            swap(copy);
        }
        return *this;
    }

    ~Grid() { delete[] m_data; }

    int sizeX() const { return m_size_x; }
    int sizeY() const { return m_size_y; }
    int size() const { return m_size; }

    T* getGrid() { return m_data; }
    const T* getGrid() const { return m_data; }

    T get(const int& index) const
    {
        checkIndex(index);
        return m_data[index];
    }
    void set(const int& index, const T& value)
    {
        checkIndex(index);
        m_data[index] = value;
    }
    T get(const int& cx, const int& cy) const { return m_data[indexOf(cx, cy)]; }
    void set(const int& cx, const int& cy, const T& value) { m_data[indexOf(cx, cy)] = value; }
    void add(const int& cx, const int& cy, const T& value) { m_data[indexOf(cx, cy)] += value; }

private:
    void checkIndex(int index) const
    {
        OZK_REQUIRE(index >= 0);
        OZK_REQUIRE(index < m_size);
    }
    int indexOf(int cx, int cy) const
    {
        // Each coordinate is checked alone because a bad pair can still give a valid index: at
        // width 5, (5, 0) would alias (0, 1).
        OZK_REQUIRE(cx >= 0);
        OZK_REQUIRE(cx < m_size_x);
        OZK_REQUIRE(cy >= 0);
        OZK_REQUIRE(cy < m_size_y);
        return cx + m_size_x * cy;
    }
    void swap(Grid& other)
    {
        std::swap(m_size_x, other.m_size_x);
        std::swap(m_size_y, other.m_size_y);
        std::swap(m_size, other.m_size);
        std::swap(m_data, other.m_data);
    }

    int m_size_x;
    int m_size_y;
    int m_size;
    T* m_data;
};

} // namespace ozk
