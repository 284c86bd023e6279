#pragma once

#include <string>

#include "base/result.hpp"

namespace engine {

// A value or the text of what went wrong; failures are made with Result<T>::failure(text).
template <class T>
using Result = base::Result<T, std::string>;

}  // namespace engine
