#include "historian/postgres/server_schema.h"

#include "text/ascii_case.h"

namespace quorvel::postgres {

std::string FoldedTagName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

}  // namespace quorvel::postgres
