/*
 * Parses a vector file into one JSON tree and hands out views into it. Each lookup returns a new
 * Vector holding the shared tree and the address of one value, so a view stays valid after the
 * Vector it came from is gone.
 */
#include "vectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

namespace mls::testing {

Vector load_vectors(const std::string& name) {
  std::ifstream in("tests/vectors/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in.good() && !in.eof()) ADD_FAILURE() << "cannot read " << name;
  auto root = std::make_shared<const nlohmann::json>(nlohmann::json::parse(buffer.str()));
  // Taken before root is moved from, which leaves it empty.
  const nlohmann::json* node = root.get();
  return Vector(std::move(root), node);
}

Vector Vector::operator[](std::string_view key) const { return Vector(root_, &node_->at(key)); }

Vector Vector::operator[](size_t index) const { return Vector(root_, &node_->at(index)); }

Vector Vector::element(size_t index) const {
  // Lookup by number works on arrays only, so iterating an object steps to its member and yields
  // the value without the key.
  if (node_->is_object()) {
    if (index >= node_->size()) throw std::out_of_range("no member " + std::to_string(index));
    return Vector(root_, &*std::next(node_->begin(), std::ptrdiff_t(index)));
  }
  return (*this)[index];
}

size_t Vector::size() const { return node_->size(); }

bool Vector::is_null() const { return node_->is_null(); }

std::string Vector::text() const { return node_->get<std::string>(); }

uint64_t Vector::number() const { return node_->get<uint64_t>(); }

std::vector<uint32_t> Vector::numbers() const { return node_->get<std::vector<uint32_t>>(); }

}  // namespace mls::testing
