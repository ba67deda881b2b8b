#include "provider_utils/adapter/embedding_row.hpp"

namespace qelvo::adapter {

std::vector<float> embedding_row(const json::Value& array) {
  std::vector<float> row;
  if (!array.is_array()) return row;
  row.reserve(array.as_array().size());
  for (const json::Value& element : array.as_array()) {
    if (std::optional<double> number = element.get_double())
      row.push_back(static_cast<float>(*number));
  }
  return row;
}

}  // namespace qelvo::adapter
