#include "graph/types.hpp"

#include <iostream>
#include <stdexcept>

void require_at_most_max(const std::string& what, long long value) {
    if (value > max_nodes)
        throw std::invalid_argument(what + " " + std::to_string(value) + " exceeds " + std::to_string(max_nodes));
}

void report(const char* message) { std::cerr << message << std::endl; }
