#pragma once
// The reference comparison for our JSON reader: equal in value and in stored number
// type (unsigned, integer, float), signed zero included. Shared by the reader's unit
// tests and its fuzz target.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>

namespace vantorel::test {

inline bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    using Json = nlohmann::json;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::value_t::object:
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !same_json(*it, *other)) return false;
        }
        return true;
    case Json::value_t::array:
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    case Json::value_t::number_float: {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
        return a == b;
    }
}

}  // namespace vantorel::test
