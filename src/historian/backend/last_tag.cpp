#include "src/historian/backend/last_tag.h"

#include "src/historian/backend/archive_format.h"

namespace quorvel::backend {

std::string UnknownValueTypeText(std::string_view tag_name, std::string_view type_name) {
  return "tag '" + std::string(tag_name) + "' has the value type '" + std::string(type_name) +
         "', which is not one of " + ValueTypeList(" and ");
}

}  // namespace quorvel::backend
