#pragma once

// Named parameters holding an int, a double or a text; each can be read back
// as any of the three types, an impossible conversion reading as absent.

#include <boost/lexical_cast.hpp>
#include <boost/optional.hpp>
#include <boost/variant.hpp>

#include <map>
#include <string>
#include <type_traits>

namespace ozk {

using ParameterValue = boost::variant<int, double, std::string>;

// Converts a stored value to T into the referenced result; a failed
// conversion leaves the result as it was.
template <typename T>
class value_get_visitor : public boost::static_visitor<void> {
public:
    explicit value_get_visitor(boost::optional<T>& result) : m_result(result) { }

    void operator()(const T& value) const { m_result = value; }

    template <typename Stored>
    void operator()(const Stored& value) const
    {
        try {
            m_result = boost::lexical_cast<T>(value);
        } catch (const boost::bad_lexical_cast&) { }
    }

private:
    boost::optional<T>& m_result;
};

class Parameters {
public:
    using Map = std::map<std::string, ParameterValue>;
    using const_iterator = Map::const_iterator;
    using const_reverse_iterator = Map::const_reverse_iterator;

    template <typename T>
    struct Extractor {
        static boost::optional<T> get(const Parameters& store, const std::string& name,
                                      const boost::optional<T>& initial)
        {
            boost::optional<T> result = initial;
            const auto it = store.find(name);
            if (it != store.end())
                boost::apply_visitor(value_get_visitor<T>(result), it->second);
            return result;
        }
    };

    template <typename T>
    void set(const std::string& name, const T& value)
    {
        static_assert(std::is_same<T, int>::value || std::is_same<T, double>::value ||
                          std::is_same<T, std::string>::value,
                      "parameters hold int, double or std::string");
        m_values[name] = value;
    }

    template <typename T>
    boost::optional<T> get(const std::string& name) const
    {
        return Extractor<T>::get(*this, name, boost::optional<T>());
    }

    const_iterator find(const std::string& name) const { return m_values.find(name); }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }
    const_reverse_iterator rbegin() const { return m_values.rbegin(); }
    const_reverse_iterator rend() const { return m_values.rend(); }

private:
    Map m_values;
};

} // namespace ozk
