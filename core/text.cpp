#include "core/text.h"

#include <new>

#include "core/error.h"

namespace tallygen::core {

Text join(std::string_view left, std::string_view right) {
  if (left.size() + right.size() > max_text_length) raise_error(5);
  try {
    Text joined;
    joined.reserve(left.size() + right.size());
    joined.append(left).append(right);
    return joined;
  } catch (const std::bad_alloc&) {
    raise_error(14);
  }
}

}  // namespace tallygen::core
